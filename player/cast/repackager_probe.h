#pragma once
// On Linux: finds a keyframe where an HLS segment for a UPnP renderer starts, with FFmpeg.
// repackagerProbe: one segment start of the local road. It seeks to a keyframe of the container
// index, reads to it and returns its presentation and decode times (deriving the decode time of a
// Matroska keyframe from the next packet that has one) and, on request, its bytes.
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "player/cast/repackager_cancellation.h"
#include "player/cast/repackager_muxer.h"

namespace tamsel::player {

class Demuxer;

struct RepackagerBoundary {
  std::int64_t seekTimestamp = 0;  // the index's time: decode time for MP4, presentation otherwise
  std::int64_t pts = 0;
  std::optional<std::int64_t> dts;
  std::optional<std::vector<std::uint8_t>> headers;  // the whole keyframe packet
  bool operator==(const RepackagerBoundary&) const = default;
};

struct RepackagerProbeRequest {
  std::int64_t timestamp = 0;  // ticks of `timeBase`
  int video = 0;
  bool mov = false;            // the MP4 family: the index holds decode times
  bool fragmented = false;     // HEVC output needs a decode time
  AVRational timeBase{1, 1};
  std::int64_t earliest = 0;   // acceptable presentation times
  std::int64_t latest = 0;
  bool captureHeaders = false;
};

std::expected<RepackagerBoundary, RepackagerError> repackagerProbe(const RepackagerProbeRequest& request,
                                                                   Demuxer& demuxer,
                                                                   const RepackagerCancellation& cancellation);

}  // namespace tamsel::player
