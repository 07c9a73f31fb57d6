#pragma once
// On Linux: repackages a local title as HLS (video copied, audio AAC) for a UPnP renderer.
// LocalAirPlayRepackager: a local H.264 or HEVC title as HLS for a cast receiver, video copied and
// audio re-encoded. prepare() plans it on the repackager's own serial queue
// ("org.tamsel.player.airplay.repackage"); segment() produces one segment there, one request at a
// time, while callers suspend. stop() (any thread) ends all work; every later request is
// `cancelled`. The playlists and the init segment never change once prepared.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/cancellation.h"
#include "player/cast/hls_repackager_failure.h"
#include "player/media/byte_source.h"

namespace tamsel::player {

class LocalAirPlayRepackager {
 public:
  using Failure = LocalAirPlayRepackagerFailure;
  using Bytes = std::vector<std::uint8_t>;
  // A segment request ends with a failure, or with the calling task's cancellation.
  using SegmentError = std::variant<Failure, platform::async::CancellationError>;

  // `audioStream`: the source stream to carry, or none for FFmpeg's best audio stream.
  static platform::async::Async<std::expected<std::shared_ptr<LocalAirPlayRepackager>, Failure>> prepare(
      std::shared_ptr<ByteSource> source, std::optional<int> audioStream);
  // Stops, and releases the worker on its queue.
  ~LocalAirPlayRepackager();

  const std::string& playlist() const { return playlist_; }
  const std::optional<std::string>& mediaPlaylist() const { return mediaPlaylist_; }
  const std::optional<Bytes>& initializationSegment() const { return initializationSegment_; }
  const std::string& segmentFileExtension() const { return extension_; }

  platform::async::Async<std::expected<Bytes, SegmentError>> segment(std::int64_t index);
  void stop();

  struct Shared;

 private:
  explicit LocalAirPlayRepackager(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  std::string playlist_;
  std::optional<std::string> mediaPlaylist_;
  std::optional<Bytes> initializationSegment_;
  std::string extension_;
};

}  // namespace tamsel::player
