#pragma once
// On Linux: fetches and checks the media server's HLS stream before this machine makes captions for it.
// AirPlayCaptionManifest: fetches and checks the origin HLS stream before any caption work starts:
// the master, its one media playlist, the fragmented MP4 initialisation section and the first
// segment. Only a narrow form is accepted (one variant without alternative renditions; an ended
// on-demand media playlist of .m4s segments with one map and media sequence 0), from the master
// URL's origin only (every redirect target and response checked against it), within caps of size,
// redirects (4 per request, followed here, not by the client) and time (at most 20 s for the load).
// Nothing is kept between loads: each has its own client, without cookies, credentials or cache.
// No URL is ever logged (origin URLs carry `api_key`).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/cancellation.h"
#include "platform/os/clock.h"
#include "player/cast/cast_captions_hls.h"
#include "player/cast/uri_reference.h"

namespace tamsel::player {

class AirPlayCaptionManifest {
 public:
  enum class Failure { unsupported, requestFailed, limitExceeded, timeout };
  static std::string_view description(Failure) { return "The server caption timing source could not be verified."; }
  using Error = std::variant<Failure, AirPlayCaptionHLS::Failure, platform::async::CancellationError>;

  struct Snapshot {
    std::string master;  // as received
    std::string sourceURL;  // the master's final URL
    std::string selectedMediaURL;
    std::string mediaPlaylist;
    std::string initializationURL;
    std::string firstSegmentURL;
    std::vector<std::uint8_t> initialization;
    std::vector<std::uint8_t> firstSegment;
    double duration = 0;  // seconds, all segments
    double firstSegmentDuration = 0;
    std::int64_t mediaSequence = 0;
  };
  // The time-out is cut to 20 s; it, and every request, runs on `clock`.
  static platform::async::Async<std::expected<Snapshot, Error>> load(std::string masterURL, double timeout,
                                                                     platform::Clock& clock);

  // The playlist readers (pure; the load's steps).
  struct Media {
    URIReference initializationURL;
    URIReference firstSegmentURL;
    double duration = 0;
    double firstSegmentDuration = 0;
  };
  // The one media playlist a master names, after the master rewrite has accepted it.
  static std::expected<URIReference, Error> selectMedia(std::string_view master, const URIReference& base);
  static std::expected<Media, Failure> parseMedia(std::string_view playlist, const URIReference& base);
};

}  // namespace tamsel::player
