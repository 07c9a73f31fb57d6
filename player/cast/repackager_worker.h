#pragma once
// On Linux: the plan of one local title repackaged as HLS segments and playlists for a UPnP renderer.
// RepackagerWorker: the prepared plan of one local title for the repackager's queue. Preparation
// opens the title through a budgeted source, checks the video against the gate, reads the
// container's keyframe index, places keyframe-aligned segments of at least 6 s, finds the end of
// the video from its last keyframe, and writes the playlists (a master and a media playlist with
// the canonical "init.mp4" for HEVC, one media playlist for H.264). Used from one thread.
#include <cstdint>
#include <expected>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "player/cast/hevc_parameter_epochs.h"
#include "player/cast/repackager_muxer.h"
#include "player/cast/repackager_probe.h"
#include "player/cast/repackager_source.h"

namespace tamsel::player {

class Demuxer;

// The time base of the worker's origins and title times.
inline constexpr AVRational microsecondTimeBase{1, 1000000};

class RepackagerWorker {
 public:
  using Bytes = std::vector<std::uint8_t>;
  template <class T>
  using Result = std::expected<T, RepackagerError>;

  // `audioStream`: the source stream to carry, or none for FFmpeg's best audio stream (if any).
  static Result<std::unique_ptr<RepackagerWorker>> make(std::shared_ptr<ByteSource> title, std::optional<int> audioStream,
                                                        std::shared_ptr<RepackagerCancellation> cancellation);
  ~RepackagerWorker();

  const std::string& playlist() const { return playlist_; }
  const std::optional<std::string>& mediaPlaylist() const { return mediaPlaylist_; }
  const std::optional<Bytes>& initializationSegment() const { return initializationSegment_; }
  const std::string& segmentFileExtension() const { return extension_; }

  const std::vector<RepackagerBoundary>& boundaries() const { return boundaries_; }
  std::int64_t endPTS() const { return endPTS_; }
  AVRational timeBase() const { return timeBase_; }
  // Seconds per segment, as the media playlist lists them.
  const std::vector<double>& durations() const { return durations_; }
  const std::vector<Bytes>& epochInitializations() const { return epochInitializations_; }

  // Segment `index` of the plan, produced on request into a least-recently-used cache of 128 MiB:
  // the video copied from its keyframe to the next segment's, the audio encoded for the same span,
  // on a timeline where the title's start lies at 10 s.
  Result<Bytes> segment(std::int64_t index);
  static constexpr std::size_t cacheLimit = 128 << 20;
  // Tests shrink the cache.
  void setCacheLimit(std::size_t bytes) { cacheLimit_ = bytes; }
  std::size_t cacheBytes() const { return cacheBytes_; }

 private:
  RepackagerWorker() = default;
  Result<void> prepare(std::optional<int> audioStream);
  Result<Bytes> produce(std::size_t index);
  void remember(std::size_t index, Bytes bytes);

  std::unique_ptr<Demuxer> demuxer_;
  std::shared_ptr<RepackagerSource> source_;
  std::shared_ptr<RepackagerCancellation> cancellation_;
  int videoIndex_ = -1;
  std::optional<int> audioIndex_;
  AVRational timeBase_{1, 1};
  std::int64_t origin_ = 0;  // microseconds
  std::vector<RepackagerBoundary> boundaries_;
  std::int64_t endPTS_ = 0;
  std::vector<double> durations_;
  std::optional<LocalAirPlayHEVCConfigurations> configurations_;
  std::vector<Bytes> epochInitializations_;
  bool mov_ = false;
  std::string playlist_;
  std::optional<std::string> mediaPlaylist_;
  std::optional<Bytes> initializationSegment_;
  std::string extension_;
  std::map<std::size_t, Bytes> cache_;
  std::list<std::size_t> recency_;  // least recently used first
  std::size_t cacheBytes_ = 0;
  std::size_t cacheLimit_ = cacheLimit;
};

}  // namespace tamsel::player
