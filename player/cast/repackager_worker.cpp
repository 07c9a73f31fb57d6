#include "player/cast/repackager_worker.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "player/cast/aac_audio_encoder.h"
#include "player/cast/hls_frame_rate.h"
#include "player/cast/fmp4_writer.h"
#include "player/cast/receiver_video_gate.h"
#include "player/playback/demuxer.h"
#include "player/playback/stream_description.h"

namespace tamsel::player {

namespace {

using Failure = LocalAirPlayRepackagerFailure;
using Kind = Failure::Kind;
template <class T>
using WorkerResult = RepackagerWorker::Result<T>;

constexpr double longestTitle = 86400;
constexpr std::int64_t furthestOrigin = 999999999999999;
constexpr int maxIndexEntries = 2000000;
constexpr std::size_t maxKeyframes = 100000;
constexpr std::size_t maxSegments = 20000;
constexpr int maxTailPackets = 100000;

std::unexpected<RepackagerError> fail(Failure failure) { return std::unexpected(RepackagerError(std::move(failure))); }

std::string fixed(double value, int digits) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
  return std::string(text, written.ptr);
}

std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

RepackagerWorker::~RepackagerWorker() = default;

WorkerResult<std::unique_ptr<RepackagerWorker>> RepackagerWorker::make(std::shared_ptr<ByteSource> title,
                                                                 std::optional<int> audioStream,
                                                                 std::shared_ptr<RepackagerCancellation> cancellation) {
  std::unique_ptr<RepackagerWorker> worker(new RepackagerWorker());
  worker->cancellation_ = std::move(cancellation);
  worker->source_ = std::make_shared<RepackagerSource>(std::move(title), worker->cancellation_);
  auto opened = Demuxer::open(worker->source_, ByteReader::other);
  if (!opened) {
    if (const auto* source = std::get_if<ByteSourceError>(&opened.error())) {
      if (const auto refused = repackagerFailure(*source)) return fail(*refused);
    }
    return repackagerRefusal(Kind::failed);
  }
  worker->demuxer_ = std::move(*opened);
  if (auto prepared = worker->prepare(audioStream); !prepared) return std::unexpected(prepared.error());
  return worker;
}

WorkerResult<void> RepackagerWorker::prepare(std::optional<int> audioStream) {
  AVFormatContext* format = demuxer_->format();
  auto stopped = [&] { return cancellation_->stopped(); };

  videoIndex_ = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (videoIndex_ < 0 || (format->streams[videoIndex_]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    return repackagerRefusal(Kind::unsupportedVideo);
  }
  const AVStream& video = *format->streams[videoIndex_];
  if (auto gated = LocalAirPlayVideoGate::validate(LocalCastVideoParameters::of(video)); !gated) {
    return fail(gated.error());
  }
  const bool hevc = video.codecpar->codec_id == AV_CODEC_ID_HEVC;
  std::string frameRate;
  if (hevc) {
    auto rate = LocalAirPlayHLSMetadata::frameRate(video.avg_frame_rate.num, video.avg_frame_rate.den);
    if (!rate) return fail(rate.error());
    frameRate = *rate;
    extension_ = "m4s";
    const int size = video.codecpar->extradata_size;
    if (video.codecpar->extradata == nullptr || size < 1 || static_cast<std::size_t>(size) > maxCodecConfigurationBytes) {
      return repackagerRefusal(Kind::incompatibleFragment);
    }
    auto parsed = LocalAirPlayHEVCConfigurations::make(std::span(video.codecpar->extradata, static_cast<std::size_t>(size)));
    if (!parsed) return fail(parsed.error());
    configurations_ = std::move(*parsed);
  } else {
    extension_ = "ts";
  }

  timeBase_ = video.time_base;
  const auto duration = demuxer_->duration();
  if (timeBase_.num < 1 || timeBase_.den < 1 || !duration || !std::isfinite(*duration) || *duration <= 0 ||
      *duration >= longestTitle) {
    return repackagerRefusal(Kind::unavailableIndex);
  }
  origin_ = demuxer_->startTime();
  if (origin_ < -furthestOrigin || origin_ > furthestOrigin) return repackagerRefusal(Kind::unavailableIndex);
  const std::int64_t earliest = av_rescale_q(origin_ - 60000000, microsecondTimeBase, timeBase_);
  const std::int64_t latest =
      av_rescale_q(origin_ + static_cast<std::int64_t>((*duration + 60) * 1e6), microsecondTimeBase, timeBase_);

  if (audioStream) {
    if (*audioStream < 0 || *audioStream >= static_cast<int>(format->nb_streams) ||
        format->streams[*audioStream]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
      return repackagerRefusal(Kind::failed);
    }
    audioIndex_ = *audioStream;
  } else if (const int best = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0); best >= 0) {
    audioIndex_ = best;
  }
  std::set<int> kept{videoIndex_};
  if (audioIndex_) kept.insert(*audioIndex_);
  demuxer_->only(kept);

  bool matroska = false;
  std::stringstream names(demuxer_->formatName());
  for (std::string name; std::getline(names, name, ',');) {
    mov_ = mov_ || name == "mov";
    matroska = matroska || name == "matroska";
  }
  if (!mov_ && !matroska) return repackagerRefusal(Kind::unavailableIndex);
  if (stopped()) return repackagerRefusal(Kind::cancelled);
  if (matroska) {
    // Matroska reads its cues on the first seek.
    if (auto seeked = demuxer_->seek(std::max(*duration - 0.001, 0.0), videoIndex_); !seeked) return repackagerRefusal(Kind::failed);
  }

  // The keyframes of the index, in order, without repeats.
  AVStream* indexed = format->streams[videoIndex_];
  const int entries = avformat_index_get_entries_count(indexed);
  if (entries < 1 || entries > maxIndexEntries) return repackagerRefusal(Kind::unavailableIndex);
  std::vector<std::int64_t> keyframes;
  for (int i = 0; i < entries; ++i) {
    if (i % 1024 == 0 && stopped()) return repackagerRefusal(Kind::cancelled);
    const AVIndexEntry* entry = avformat_index_get_entry(indexed, i);
    if (entry == nullptr) return repackagerRefusal(Kind::unavailableIndex);
    if ((entry->flags & AVINDEX_KEYFRAME) == 0) continue;
    if (entry->timestamp == AV_NOPTS_VALUE || entry->timestamp < earliest || entry->timestamp > latest) {
      return repackagerRefusal(Kind::unavailableIndex);
    }
    if (!keyframes.empty() && entry->timestamp < keyframes.back()) return repackagerRefusal(Kind::unavailableIndex);
    if (!keyframes.empty() && entry->timestamp == keyframes.back()) continue;
    keyframes.push_back(entry->timestamp);
  }
  if (keyframes.empty() || keyframes.size() > maxKeyframes) return repackagerRefusal(Kind::unavailableIndex);

  // Segment starts: a keyframe at least 6 s after the last start.
  const std::int64_t spacing = std::max<std::int64_t>(1, av_rescale_q(6, AVRational{1, 1}, timeBase_));
  std::vector<std::int64_t> starts{keyframes.front()};
  for (const std::int64_t keyframe : keyframes) {
    if (keyframe - starts.back() >= spacing) starts.push_back(keyframe);
  }
  if (starts.size() > maxSegments) return repackagerRefusal(Kind::resourceLimit);

  for (std::size_t i = 0; i < starts.size(); ++i) {
    RepackagerBoundary boundary{starts[i], starts[i], std::nullopt, std::nullopt};
    if (!(hevc && matroska && i > 0)) {
      const RepackagerProbeRequest request{starts[i], videoIndex_, mov_, hevc, timeBase_, earliest, latest, hevc && i == 0};
      auto probed = repackagerProbe(request, *demuxer_, *cancellation_);
      if (!probed) return std::unexpected(probed.error());
      boundary = std::move(*probed);
    }
    if (boundary.headers) {
      const auto epoch = configurations_->selection(*boundary.headers, std::nullopt, true, true);
      if (!epoch) return fail(epoch.error());
      if (*epoch >= configurations_->configurations().size()) return repackagerRefusal(Kind::incompatibleFragment);
      configurations_->swapWithFirst(*epoch);
      boundary.headers.reset();
    }
    if (!boundaries_.empty() && boundaries_.back().pts >= boundary.pts) return repackagerRefusal(Kind::unavailableIndex);
    boundaries_.push_back(std::move(boundary));
  }

  // The end of the video: the latest presentation end after the last keyframe.
  if (stopped()) return repackagerRefusal(Kind::cancelled);
  if (const int code = av_seek_frame(format, videoIndex_, keyframes.back(), AVSEEK_FLAG_BACKWARD); code < 0) {
    return std::unexpected(RepackagerError(FFmpegError{"cast seek", code}));
  }
  std::optional<std::int64_t> end;
  Packet packet(av_packet_alloc());
  if (!packet) return repackagerRefusal(Kind::failed);
  for (int reads = 0;; ++reads) {
    if (reads == maxTailPackets) return repackagerRefusal(Kind::unavailableIndex);
    if (stopped()) return repackagerRefusal(Kind::cancelled);
    av_packet_unref(packet.get());
    const auto read = demuxer_->read(packet.get());
    if (!read) {
      if (const auto* source = std::get_if<ByteSourceError>(&read.error())) {
        if (const auto refused = repackagerFailure(*source)) return fail(*refused);
      }
      return repackagerRefusal(Kind::failed);
    }
    if (!*read) break;
    if (packet->stream_index != videoIndex_) continue;
    if (packet->pts == AV_NOPTS_VALUE || packet->pts < earliest || packet->pts > latest || packet->duration <= 0 ||
        packet->duration > latest - earliest) {
      return repackagerRefusal(Kind::unavailableIndex);
    }
    end = std::max(end.value_or(packet->pts + packet->duration), packet->pts + packet->duration);
  }
  const double tick = static_cast<double>(timeBase_.num) / timeBase_.den;
  if (!end || boundaries_.back().pts >= *end ||
      static_cast<double>(*end - boundaries_.front().pts) * tick > *duration + 1) {
    return repackagerRefusal(Kind::unavailableIndex);
  }
  endPTS_ = *end;
  const std::int64_t originTicks = av_rescale_q(origin_, microsecondTimeBase, timeBase_);
  if (boundaries_.front().pts < originTicks) return repackagerRefusal(Kind::unavailableIndex);

  double longest = 0;
  for (std::size_t i = 0; i < boundaries_.size(); ++i) {
    const std::int64_t from = i == 0 ? originTicks : boundaries_[i].pts;
    const std::int64_t to = i + 1 < boundaries_.size() ? boundaries_[i + 1].pts : endPTS_;
    const double seconds = static_cast<double>(to - from) * tick;
    if (!std::isfinite(seconds) || seconds <= 0) return repackagerRefusal(Kind::unavailableIndex);
    durations_.push_back(seconds);
    longest = std::max(longest, seconds);
  }

  std::unique_ptr<LocalAirPlayAudioEncoder> encoder;
  if (audioIndex_) {
    auto made = LocalAirPlayAudioEncoder::make(*format->streams[*audioIndex_]);
    if (!made) return repackagerRefusal(Kind::failed);
    encoder = std::move(*made);
  }

  std::string media = "#EXTM3U\n#EXT-X-VERSION:" + std::string(hevc ? "7" : "3") +
                      "\n#EXT-X-TARGETDURATION:" + std::to_string(static_cast<std::int64_t>(std::ceil(longest))) +
                      "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  if (hevc) media += "#EXT-X-MAP:URI=\"init.mp4\"\n";
  for (std::size_t i = 0; i < durations_.size(); ++i) {
    media += "#EXTINF:" + fixed(durations_[i], 9) + ",\nsegment-" + std::to_string(i) + "." + extension_ + "\n";
  }
  media += "#EXT-X-ENDLIST\n";
  if (!hevc) {
    playlist_ = std::move(media);
    if (stopped()) return repackagerRefusal(Kind::cancelled);
    return {};
  }

  for (const auto& record : configurations_->configurations()) {
    auto muxer = RepackagerMuxer::make(video, encoder.get(), true, record, cancellation_);
    if (!muxer) return std::unexpected(muxer.error());
    auto written = (*muxer)->written();
    if (!written) return std::unexpected(written.error());
    if (auto valid = LocalAirPlayMP4::validateInitialization(*written); !valid) return fail(valid.error());
    epochInitializations_.push_back(std::move(*written));
  }
  auto canonical = LocalAirPlayMP4::canonicalInitialization(epochInitializations_);
  if (!canonical) return fail(canonical.error());
  initializationSegment_ = std::move(*canonical);
  mediaPlaylist_ = std::move(media);
  auto codecs = LocalAirPlayMP4::hevcCodec(*initializationSegment_);
  if (!codecs) return fail(codecs.error());

  double bits = video.codecpar->bit_rate > 0 ? static_cast<double>(video.codecpar->bit_rate)
                                             : static_cast<double>(source_->size().value_or(0)) * 8 / *duration;
  bits = bits >= 1000000 ? std::min(bits, 1e9) : 1000000;
  const auto bandwidth = static_cast<std::int64_t>(2 * bits) + 256000;

  std::string supplemental;
  if (const auto dolby = readDolbyVision(video)) {
    if (const auto* record = std::get_if<DolbyVisionConfiguration>(&dolby->value)) {
      if (auto checked = LocalAirPlayMP4::validateDolbyVision(*initializationSegment_, *record); !checked) {
        return fail(checked.error());
      }
      supplemental = std::string(",SUPPLEMENTAL-CODECS=\"") + (codecs->starts_with("hev1.") ? "dvhe" : "dvh1") + "." +
                     twoDigits(record->profile) + "." + twoDigits(record->level) + "/db1p\"";
    }
  }
  const int transfer = video.codecpar->color_trc;
  const char* range = transfer == AVCOL_TRC_SMPTE2084 ? "PQ" : transfer == AVCOL_TRC_ARIB_STD_B67 ? "HLG" : "SDR";
  playlist_ = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(bandwidth) +
              ",FRAME-RATE=" + frameRate + ",CODECS=\"" + *codecs + (audioIndex_ ? ",mp4a.40.2" : "") +
              "\",RESOLUTION=" + std::to_string(video.codecpar->width) + "x" + std::to_string(video.codecpar->height) +
              ",VIDEO-RANGE=" + range + supplemental + "\nmedia.m3u8\n";
  if (stopped()) return repackagerRefusal(Kind::cancelled);
  return {};
}

}  // namespace tamsel::player
