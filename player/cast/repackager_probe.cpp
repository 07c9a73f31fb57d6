#include "player/cast/repackager_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "player/cast/repackager_source.h"
#include "player/playback/demuxer.h"
#include "player/playback/packet_channel.h"

namespace tamsel::player {

namespace {

using Failure = LocalAirPlayRepackagerFailure;
using Kind = Failure::Kind;

constexpr int maxReads = 20000;
constexpr int maxUntimedFollowers = 64;
constexpr int maxHeaderBytes = 64 << 20;


RepackagerError fromMedia(const MediaFailure& failure) {
  if (const auto* source = std::get_if<ByteSourceError>(&failure)) {
    if (const auto refused = repackagerFailure(*source)) return *refused;
    return FFmpegError{"av_read_frame " + source->source, AVERROR(source->code > 0 ? source->code : EIO)};
  }
  if (const auto* ffmpeg = std::get_if<FFmpegError>(&failure)) return *ffmpeg;
  return Failure::of(Kind::failed);
}

}  // namespace

std::expected<RepackagerBoundary, RepackagerError> repackagerProbe(const RepackagerProbeRequest& request,
                                                                   Demuxer& demuxer,
                                                                   const RepackagerCancellation& cancellation) {
  Packet packet(av_packet_alloc());
  if (!packet) return repackagerRefusal(Kind::failed);
  if (const int code = av_seek_frame(demuxer.format(), request.video, request.timestamp, AVSEEK_FLAG_BACKWARD); code < 0) {
    const auto* source = dynamic_cast<const RepackagerSource*>(demuxer.source().get());
    if (const auto refused = source != nullptr ? source->refusal() : std::nullopt) {
      return std::unexpected(RepackagerError(*refused));
    }
    return std::unexpected(RepackagerError(FFmpegError{"cast seek", code}));
  }
  // The next packet; false at the end of the title.
  auto next = [&]() -> std::expected<bool, RepackagerError> {
    av_packet_unref(packet.get());
    if (cancellation.stopped()) return std::unexpected(RepackagerError(Failure::of(Kind::cancelled)));
    const auto read = demuxer.read(packet.get());
    if (!read) return std::unexpected(fromMedia(read.error()));
    return *read;
  };

  bool found = false;
  for (int reads = 0; reads < maxReads && !found; ++reads) {
    const auto read = next();
    if (!read) return std::unexpected(read.error());
    if (!*read) return repackagerRefusal(Kind::unavailableIndex);
    if (packet->stream_index != request.video || (packet->flags & AV_PKT_FLAG_KEY) == 0) continue;
    const std::int64_t compared = request.mov ? packet->dts : packet->pts;
    found = compared != AV_NOPTS_VALUE && compared >= request.timestamp;
  }
  if (!found) return repackagerRefusal(Kind::unavailableIndex);
  const std::int64_t compared = request.mov ? packet->dts : packet->pts;
  if (compared != request.timestamp || packet->pts == AV_NOPTS_VALUE || packet->pts < request.earliest ||
      packet->pts > request.latest || (packet->flags & AV_PKT_FLAG_DISCARD) != 0) {
    return repackagerRefusal(Kind::unavailableIndex);
  }
  RepackagerBoundary boundary{request.timestamp, packet->pts, std::nullopt, std::nullopt};
  if (packet->dts != AV_NOPTS_VALUE) boundary.dts = packet->dts;
  if (request.captureHeaders) {
    if (packet->size < 1 || packet->size > maxHeaderBytes) return repackagerRefusal(Kind::resourceLimit);
    boundary.headers.emplace(packet->data, packet->data + packet->size);
  }
  if (!request.fragmented || boundary.dts) return boundary;

  // A keyframe without decode time (Matroska): the next timed video packet, less the durations between.
  if (packet->duration < 1) return repackagerRefusal(Kind::unavailableIndex);
  std::int64_t span = packet->duration;
  const std::int64_t window = request.latest - request.earliest;
  int followers = 0;
  for (int reads = 0; reads < maxReads; ++reads) {
    const auto read = next();
    if (!read) return std::unexpected(read.error());
    if (!*read) return repackagerRefusal(Kind::unavailableIndex);
    if (packet->stream_index != request.video) continue;
    if (++followers > maxUntimedFollowers) return repackagerRefusal(Kind::unavailableIndex);
    if (packet->dts != AV_NOPTS_VALUE) {
      const std::int64_t derived = packet->dts - span;
      const std::int64_t twoSeconds = av_rescale_q(2, AVRational{1, 1}, request.timeBase);
      if (derived > boundary.pts || boundary.pts - derived > twoSeconds) return repackagerRefusal(Kind::unavailableIndex);
      boundary.dts = derived;
      return boundary;
    }
    if (packet->duration < 1 || span >= window - packet->duration) return repackagerRefusal(Kind::unavailableIndex);
    span += packet->duration;
  }
  return repackagerRefusal(Kind::unavailableIndex);
}

}  // namespace tamsel::player
