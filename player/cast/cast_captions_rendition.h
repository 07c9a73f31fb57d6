#pragma once
// On Linux: the WebVTT caption rendition this machine makes for a media server's HLS and serves to a UPnP renderer.
// AirPlayGeneratedCaptions: the WebVTT rendition generated on this machine for a title the media
// server streams as HLS. Preparation loads and checks the origin (one origin, a zero-anchored
// fragmented MP4 timeline), plans 6 s subtitle segments over the title, makes the on-demand
// segment producer whose intervals come from one or two caption lanes (composed into one track),
// generates segment 0 and the start segment within a budget, then serves the rewritten master
// from the local transport; its `url` is what the cast session loads. The object owns transport,
// producer and lanes until its stop sequence has run (once, however many callers; also on release).
// A failed preparation has stopped everything it started and every lane it was given.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/async/actor.h"
#include "platform/async/async.h"
#include "platform/async/cancellation.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "player/cast/cast_captions_demand.h"
#include "player/cast/cast_captions_diagnostics.h"
#include "player/cast/cast_captions_lane.h"
#include "player/cast/cast_captions_hls.h"
#include "player/cast/cast_captions_origin.h"
#include "player/cast/cast_captions_zero_anchor.h"
#include "player/cast/cast_captions_failure.h"
#include "player/cast/cast_input.h"

namespace tamsel::player {

class AirPlayGeneratedCaptions {
 public:
  using Failure = AirPlayGeneratedCaptionsFailure;
  using Error = std::variant<Failure, platform::async::CancellationError>;
  using Interval = AirPlaySubtitleSegmentPlan::Interval;

  // One stream of timed cues for the title; both functions callable from any thread.
  struct Lane {
    using Cues = std::expected<std::vector<AirPlaySubtitleCue>, Error>;
    double duration = 0;  // seconds of title the lane knows
    std::function<platform::async::Async<Cues>(Interval)> generate;
    std::function<platform::async::Async<void>()> stop;
  };
  struct Transport {
    std::string url;  // the served master
    std::function<platform::async::Async<void>()> stop;
  };
  // What preparation needs of the origin stream.
  struct Source {
    std::string master;
    std::string sourceURL;  // the master's final URL: its relative URIs resolve against it
    std::vector<std::uint8_t> initialization;
    std::vector<std::uint8_t> firstSegment;
    double duration = 0;
  };
  // The outside steps, so that preparation can run against substitutes.
  struct Dependencies {
    std::function<platform::async::Async<std::expected<Source, AirPlayCaptionManifest::Error>>(std::string url)> loadSource;
    std::function<std::expected<void, AirPlayCaptionZeroAnchor::Failure>(std::span<const std::uint8_t> initialization,
                                                                         std::span<const std::uint8_t> firstSegment)>
        validateAnchor;
    std::function<std::expected<Transport, AirPlayCaptionHLS::StartError>(const Source&, std::shared_ptr<AirPlayCaptionDemand>)>
        startTransport;
  };
  struct Request {
    VideoAirPlayInput::Delivery delivery = VideoAirPlayInput::Delivery::serverStreaming;
    std::string url;  // the origin master
    std::vector<Lane> lanes;  // the primary, then the optional secondary
    double at = 0;  // where playback will start, seconds
    platform::Clock::Duration prewarmTimeout = std::chrono::seconds(120);
    std::function<void()> onFailure;  // each failing interval, from any thread
  };

  // The full form. `clock` times the prewarm budget and the diagnostics.
  static platform::async::Async<std::expected<std::shared_ptr<AirPlayGeneratedCaptions>, Error>> prepare(
      Request request, Dependencies dependencies, std::shared_ptr<AirPlayCaptionDiagnostics> diagnostics,
      platform::Clock& clock);
  // The player model's form: one lane per engine, the origin loaded by the manifest loader (20 s),
  // checked by the zero-anchor check and served as "Tamsel Captions" ("und"); `loopbackForTesting`
  // serves on 127.0.0.1 in place of the LAN address.
  static platform::async::Async<std::expected<std::shared_ptr<AirPlayGeneratedCaptions>, Error>> prepare(
      const VideoAirPlayInput& input, std::vector<std::shared_ptr<AirPlayCaptionEngine>> engines, double at,
      std::function<void()> onFailure, platform::Clock& clock, bool loopbackForTesting = false);
  static Lane lane(std::shared_ptr<AirPlayCaptionEngine> engine);
  static Dependencies productionDependencies(platform::Clock& clock, bool loopbackForTesting);

  // Releasing the last reference starts the stop sequence on the pool (it is not awaited).
  ~AirPlayGeneratedCaptions();
  const std::string& url() const { return url_; }
  // Idempotent, from any task; returns once the sequence has run.
  platform::async::Async<void> stop();

  struct Parts {
    Transport transport;
    std::shared_ptr<AirPlayCaptionDemand> demand;
    std::vector<Lane> lanes;
  };
  // The once-only stop sequence: demand, transport, then each lane in order.
  class Shutdown : public std::enable_shared_from_this<Shutdown> {
   public:
    explicit Shutdown(Parts parts) : parts_(std::move(parts)) {}
    platform::async::Async<void> stop();

   private:
    platform::async::Actor actor_{"tamsel.airplay.captions.shutdown"};
    Parts parts_;
    std::optional<platform::async::Task<void>> task_;
  };

 private:
  AirPlayGeneratedCaptions(std::string url, std::shared_ptr<Shutdown> shutdown)
      : url_(std::move(url)), shutdown_(std::move(shutdown)) {}
  std::string url_;
  std::shared_ptr<Shutdown> shutdown_;
};

}  // namespace tamsel::player
