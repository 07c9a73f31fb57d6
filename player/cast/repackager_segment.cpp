// RepackagerWorker::segment: producing one planned segment of the local road on request.
#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "player/cast/aac_audio_encoder.h"
#include "player/cast/repackager_worker.h"
#include "player/playback/demuxer.h"

namespace tamsel::player {

namespace {

using Failure = LocalAirPlayRepackagerFailure;
using Kind = Failure::Kind;
using SegmentBytes = RepackagerWorker::Bytes;
template <class T>
using SegmentResult = RepackagerWorker::Result<T>;

constexpr int maxPackets = 250000;
constexpr std::size_t maxSegmentBytes = 64 << 20;
constexpr std::uint32_t maxFragments = 256;
constexpr int maxVideoPacketBytes = 64 << 20;
constexpr AVRational audioTicks{1, LocalAirPlayAudioEncoder::sampleRate};


// Moves a packet's known times back by `shift`; false on overflow.
bool shifted(AVPacket& packet, std::int64_t shift) {
  for (std::int64_t* time : {&packet.pts, &packet.dts}) {
    if (*time != AV_NOPTS_VALUE && __builtin_sub_overflow(*time, shift, time)) return false;
  }
  return true;
}

}  // namespace

SegmentResult<SegmentBytes> RepackagerWorker::segment(std::int64_t index) {
  if (cancellation_->stopped()) return repackagerRefusal(Kind::cancelled);
  if (index < 0 || static_cast<std::size_t>(index) >= boundaries_.size()) return repackagerRefusal(Kind::invalidSegment);
  const auto at = static_cast<std::size_t>(index);
  if (const auto cached = cache_.find(at); cached != cache_.end()) {
    recency_.remove(at);
    recency_.push_back(at);
    return cached->second;
  }
  if (!demuxer_) return repackagerRefusal(Kind::cancelled);
  source_->setRemaining(RepackagerSource::segmentBudget);
  auto produced = produce(at);
  if (produced) remember(at, *produced);
  return produced;
}

void RepackagerWorker::remember(std::size_t index, SegmentBytes bytes) {
  while (cacheBytes_ + bytes.size() > cacheLimit_ && !recency_.empty()) {
    const auto oldest = cache_.find(recency_.front());
    cacheBytes_ -= oldest->second.size();
    cache_.erase(oldest);
    recency_.pop_front();
  }
  cacheBytes_ += bytes.size();
  cache_[index] = std::move(bytes);
  recency_.push_back(index);
}

SegmentResult<SegmentBytes> RepackagerWorker::produce(std::size_t index) {
  AVFormatContext* format = demuxer_->format();
  const AVStream& video = *format->streams[videoIndex_];
  const bool hevc = configurations_.has_value();
  const RepackagerBoundary& start = boundaries_[index];
  const bool last = index + 1 == boundaries_.size();
  const std::int64_t end = last ? endPTS_ : boundaries_[index + 1].pts;
  const std::int64_t minute = av_rescale_q(60, AVRational{1, 1}, timeBase_);

  std::optional<std::int64_t> expectedDTS;
  std::optional<std::vector<std::uint8_t>> keyframe;
  if (hevc) {
    const RepackagerProbeRequest request{start.seekTimestamp,
                                         videoIndex_,
                                         mov_,
                                         true,
                                         timeBase_,
                                         av_rescale_q(origin_, microsecondTimeBase, timeBase_) - minute,
                                         endPTS_ + minute,
                                         true};
    auto probed = repackagerProbe(request, *demuxer_, *cancellation_);
    if (!probed) return std::unexpected(probed.error());
    if (probed->pts != start.pts) return repackagerRefusal(Kind::unavailableIndex);
    expectedDTS = probed->dts;
    keyframe = std::move(probed->headers);
  }
  const std::int64_t second = av_rescale_q(1, AVRational{1, 1}, timeBase_);
  if (const int code = av_seek_frame(format, videoIndex_, start.seekTimestamp - second, AVSEEK_FLAG_BACKWARD); code < 0) {
    return std::unexpected(RepackagerError(FFmpegError{"cast seek", code}));
  }

  std::unique_ptr<LocalAirPlayAudioEncoder> encoder;
  if (audioIndex_) {
    auto made = LocalAirPlayAudioEncoder::make(*format->streams[*audioIndex_]);
    if (!made) return repackagerRefusal(Kind::failed);
    encoder = std::move(*made);
  }
  std::size_t epoch = 0;
  if (hevc) {
    if (!keyframe) return repackagerRefusal(Kind::incompatibleFragment);
    const auto selected = configurations_->selection(*keyframe, std::nullopt, true, false);
    if (!selected) return std::unexpected(RepackagerError(selected.error()));
    if (*selected >= configurations_->configurations().size()) return repackagerRefusal(Kind::incompatibleFragment);
    epoch = *selected;
  }
  auto newMuxer = [&]() {
    return RepackagerMuxer::make(video, encoder.get(), hevc,
                                 hevc ? std::optional(configurations_->configurations()[epoch]) : std::nullopt,
                                 cancellation_);
  };
  auto muxer = newMuxer();
  if (!muxer) return std::unexpected(muxer.error());

  SegmentBytes bytes;
  std::uint32_t fragments = 0;
  auto finishMuxer = [&]() -> SegmentResult<void> {
    auto finished = hevc ? (*muxer)->finish(epochInitializations_[epoch],
                                            static_cast<std::uint32_t>(index) * maxFragments + fragments + 1,
                                            *initializationSegment_, static_cast<std::uint32_t>(epoch + 1))
                         : (*muxer)->finish(std::nullopt, 0, std::nullopt, std::nullopt);
    if (!finished) return std::unexpected(finished.error());
    ++fragments;
    if (bytes.size() + finished->size() > maxSegmentBytes) return repackagerRefusal(Kind::resourceLimit);
    bytes.insert(bytes.end(), finished->begin(), finished->end());
    return {};
  };

  const std::int64_t firstPTS = start.pts;
  const std::int64_t audioStart = index == 0 ? av_rescale_q(origin_, microsecondTimeBase, audioTicks)
                                             : av_rescale_q(start.pts, timeBase_, audioTicks);
  const std::int64_t audioEnd = av_rescale_q(end, timeBase_, audioTicks);
  const std::int64_t videoLimit = end + av_rescale_q(2, AVRational{1, 1}, timeBase_);
  const std::int64_t videoShift = av_rescale_q(origin_ - 10000000, microsecondTimeBase, timeBase_);
  const std::int64_t audioShift = av_rescale_q(origin_ - 10000000, microsecondTimeBase, audioTicks);
  bool videoStarted = false, videoComplete = false, audioComplete = !audioIndex_;

  // Writes what the encoder gave inside [audioStart, audioEnd); `completes`: a packet at the end
  // marks the audio complete.
  auto writeAudio = [&](std::vector<Packet> packets, bool completes) -> SegmentResult<void> {
    for (auto& aac : packets) {
      if (cancellation_->stopped()) return repackagerRefusal(Kind::cancelled);
      if (aac->pts == AV_NOPTS_VALUE) return repackagerRefusal(Kind::failed);
      if (aac->pts >= audioEnd) {
        if (completes) audioComplete = true;
        continue;
      }
      if (aac->pts < audioStart) continue;
      if (!shifted(*aac, audioShift)) return repackagerRefusal(Kind::failed);
      if (auto wrote = (*muxer)->write(*aac, audioTicks, true); !wrote) return wrote;
    }
    return {};
  };

  Packet packet(av_packet_alloc());
  if (!packet) return repackagerRefusal(Kind::failed);
  bool done = false;
  for (int reads = 0; !done; ++reads) {
    if (reads == maxPackets) {
      if (videoStarted && videoComplete) break;
      return repackagerRefusal(Kind::resourceLimit);
    }
    if (cancellation_->stopped()) return repackagerRefusal(Kind::cancelled);
    av_packet_unref(packet.get());
    const auto read = demuxer_->read(packet.get());
    if (!read) {
      if (const auto* source = std::get_if<ByteSourceError>(&read.error())) {
        if (const auto refused = repackagerFailure(*source)) return repackagerRefusal(refused->kind);
      }
      return repackagerRefusal(Kind::failed);
    }
    if (!*read) {
      if (!videoStarted) return repackagerRefusal(Kind::resourceLimit);
      break;
    }
    const bool isVideo = packet->stream_index == videoIndex_;
    if (isVideo && videoComplete && !audioComplete && packet->pts != AV_NOPTS_VALUE && packet->pts > videoLimit) {
      return repackagerRefusal(Kind::resourceLimit);
    }
    if (audioIndex_ && packet->stream_index == *audioIndex_) {
      if (audioComplete) {
        done = videoComplete;
        continue;
      }
      auto encoded = encoder->encode(*packet);
      if (!encoded) return repackagerRefusal(Kind::failed);
      if (auto wrote = writeAudio(std::move(*encoded), true); !wrote) return std::unexpected(wrote.error());
      done = videoComplete && audioComplete;
      continue;
    }
    if (!isVideo || videoComplete) continue;
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    if (!videoStarted) {
      if (!key || packet->pts != firstPTS) continue;
      videoStarted = true;
    } else if (key && packet->pts == end && !last) {
      videoComplete = true;
      done = audioComplete;
      continue;
    }
    if (hevc) {
      if (packet->pts == AV_NOPTS_VALUE || packet->duration <= 0 || !expectedDTS) return repackagerRefusal(Kind::incompatibleFragment);
      if (packet->dts == AV_NOPTS_VALUE) packet->dts = *expectedDTS;
      if (packet->dts > *expectedDTS + 1 || packet->dts < *expectedDTS - 1) return repackagerRefusal(Kind::incompatibleFragment);
      expectedDTS = packet->dts + packet->duration;
      if (packet->size < 1 || packet->size > maxVideoPacketBytes) return repackagerRefusal(Kind::resourceLimit);
      const auto next = configurations_->selection(std::span(packet->data, static_cast<std::size_t>(packet->size)), epoch,
                                                   key, false);
      if (!next) return std::unexpected(RepackagerError(next.error()));
      if (*next != epoch) {
        if (auto finished = finishMuxer(); !finished) return std::unexpected(finished.error());
        if (fragments == maxFragments) return repackagerRefusal(Kind::resourceLimit);
        epoch = *next;
        muxer = newMuxer();
        if (!muxer) return std::unexpected(muxer.error());
      }
    }
    if (!shifted(*packet, videoShift)) return repackagerRefusal(Kind::failed);
    if (auto wrote = (*muxer)->write(*packet, timeBase_, false); !wrote) return std::unexpected(wrote.error());
  }
  if (encoder) {
    auto rest = encoder->flush();
    if (!rest) return repackagerRefusal(Kind::failed);
    if (auto wrote = writeAudio(std::move(*rest), false); !wrote) return std::unexpected(wrote.error());
  }
  if (cancellation_->stopped()) return repackagerRefusal(Kind::cancelled);
  if (auto finished = finishMuxer(); !finished) return std::unexpected(finished.error());
  return bytes;
}

}  // namespace tamsel::player
