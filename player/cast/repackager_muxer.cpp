#include "player/cast/repackager_muxer.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "player/cast/aac_audio_encoder.h"
#include "player/cast/hevc_parameter_epochs.h"
#include "player/cast/fmp4_writer.h"
#include "player/playback/ffmpeg_compat.h"

namespace tamsel::player {

namespace {

using Failure = LocalAirPlayRepackagerFailure;
using Kind = Failure::Kind;
template <class T>
using MuxerResult = RepackagerMuxer::Result<T>;

constexpr int outputBufferBytes = 32768;
constexpr std::int64_t maxPacketBytes = 64 << 20;

std::unexpected<RepackagerError> ffmpegFailure(const char* step, int code) {
  return std::unexpected(RepackagerError(FFmpegError{step, code}));
}

#if LIBAVFORMAT_VERSION_MAJOR < 61
int repackagerWrite(void* opaque, std::uint8_t* bytes, int count) {
#else
int repackagerWrite(void* opaque, const std::uint8_t* bytes, int count) {
#endif
  if (opaque == nullptr || bytes == nullptr) return AVERROR(EINVAL);
  return static_cast<RepackagerSink*>(opaque)->append(bytes, count);
}

}  // namespace

int RepackagerSink::append(const std::uint8_t* bytes, int count) {
  if (cancellation->stopped()) {
    error = Failure::of(Kind::cancelled);
    return AVERROR(EIO);
  }
  if (count < 0 || data.size() + static_cast<std::size_t>(count) > maxBytes) {
    error = Failure::of(Kind::resourceLimit);
    return AVERROR(EIO);
  }
  data.insert(data.end(), bytes, bytes + count);
  return count;
}

MuxerResult<std::unique_ptr<RepackagerMuxer>> RepackagerMuxer::make(const AVStream& video, const LocalAirPlayAudioEncoder* audio,
                                                               bool fragmented, std::optional<Bytes> configuration,
                                                               std::shared_ptr<RepackagerCancellation> cancellation) {
  std::unique_ptr<RepackagerMuxer> muxer(new RepackagerMuxer());
  muxer->fragmented_ = fragmented;
  if (fragmented) {
    if (!configuration) return repackagerRefusal(Kind::incompatibleFragment);
    auto samples = LocalAirPlayHEVCSamples::make(*configuration);
    if (!samples) return std::unexpected(RepackagerError(samples.error()));
    muxer->hevcSamples_ = std::move(*samples);
    auto normal = LocalAirPlayHEVCConfigurations::normalized(*configuration);
    if (!normal) return std::unexpected(RepackagerError(normal.error()));
    muxer->normalizedConfiguration_ = std::move(*normal);
  }
  muxer->sink_ = std::make_unique<RepackagerSink>();
  muxer->sink_->cancellation = std::move(cancellation);
  const char* formatName = fragmented ? "mp4" : "mpegts";
  if (const int code = avformat_alloc_output_context2(&muxer->format_, nullptr, formatName, nullptr); code < 0) {
    return ffmpegFailure("cast mux allocation", code);
  }
  if (muxer->format_ == nullptr) return repackagerRefusal(Kind::failed);
  AVFormatContext* format = muxer->format_;
  format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT | AVFMT_FLAG_AUTO_BSF;
  format->max_delay = 0;
  format->max_interleave_delta = 1000000;
  format->avoid_negative_ts = 0;
  if (fragmented) format->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;

  AVStream* out = avformat_new_stream(format, nullptr);
  if (out == nullptr) return repackagerRefusal(Kind::failed);
  if (const int code = avcodec_parameters_copy(out->codecpar, video.codecpar); code < 0) {
    return ffmpegFailure("cast video parameters", code);
  }
  out->id = 1;
  out->codecpar->codec_tag = fragmented ? MKTAG('h', 'v', 'c', '1') : 0;
  if (configuration) {
    auto* extradata = static_cast<std::uint8_t*>(av_mallocz(configuration->size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (extradata == nullptr) return repackagerRefusal(Kind::failed);
    std::memcpy(extradata, configuration->data(), configuration->size());
    av_freep(&out->codecpar->extradata);
    out->codecpar->extradata = extradata;
    out->codecpar->extradata_size = static_cast<int>(configuration->size());
  }
#if LIBAVFORMAT_VERSION_MAJOR < 61
  // Before FFmpeg 6.1 a Dolby Vision configuration is the stream's side data, not the parameters'.
  if (const auto dolby = ffmpeg::streamSideData(video, AV_PKT_DATA_DOVI_CONF); dolby.present && !dolby.bytes.empty()) {
    std::uint8_t* copy = av_stream_new_side_data(out, AV_PKT_DATA_DOVI_CONF, dolby.bytes.size());
    if (copy == nullptr) return repackagerRefusal(Kind::failed);
    std::memcpy(copy, dolby.bytes.data(), dolby.bytes.size());
  }
#endif
  out->time_base = video.time_base;
  out->avg_frame_rate = video.avg_frame_rate;
  out->sample_aspect_ratio = video.sample_aspect_ratio;
  if (audio != nullptr) {
    AVStream* sound = avformat_new_stream(format, nullptr);
    if (sound == nullptr) return repackagerRefusal(Kind::failed);
    if (const int code = avcodec_parameters_copy(sound->codecpar, &audio->outputParameters()); code < 0) {
      return ffmpegFailure("cast audio parameters", code);
    }
    sound->id = 2;
    sound->codecpar->codec_tag = 0;
    sound->time_base = {1, LocalAirPlayAudioEncoder::sampleRate};
  }

  auto* buffer = static_cast<unsigned char*>(av_malloc(outputBufferBytes));
  if (buffer == nullptr) return repackagerRefusal(Kind::failed);
  muxer->io_ = avio_alloc_context(buffer, outputBufferBytes, 1, muxer->sink_.get(), nullptr, &repackagerWrite, nullptr);
  if (muxer->io_ == nullptr) {
    av_free(buffer);
    return repackagerRefusal(Kind::failed);
  }
  format->pb = muxer->io_;

  AVDictionary* options = nullptr;
  if (fragmented) {
    av_dict_set(&options, "movflags", "empty_moov+frag_custom+default_base_moof+frag_discont+skip_trailer", 0);
    av_dict_set(&options, "use_editlist", "0", 0);
    av_dict_set(&options, "video_track_timescale", "90000", 0);
  } else {
    av_dict_set(&options, "mpegts_copyts", "1", 0);
    av_dict_set(&options, "mpegts_flags", "+resend_headers", 0);
  }
  const int header = avformat_write_header(format, &options);
  av_dict_free(&options);
  if (header < 0) return ffmpegFailure("cast mux header", header);
  return muxer;
}

RepackagerMuxer::~RepackagerMuxer() {
  if (format_ != nullptr) format_->pb = nullptr;
  avformat_free_context(format_);
  if (io_ != nullptr) av_freep(&io_->buffer);
  avio_context_free(&io_);
}

MuxerResult<void> RepackagerMuxer::raiseStored(int code, const char* step) {
  if (sink_->error) return std::unexpected(RepackagerError(*sink_->error));
  if (code < 0) return ffmpegFailure(step, code);
  return {};
}

MuxerResult<RepackagerMuxer::Bytes> RepackagerMuxer::written() {
  avio_flush(io_);
  if (auto stored = raiseStored(0, ""); !stored) return std::unexpected(stored.error());
  return sink_->data;
}

MuxerResult<void> RepackagerMuxer::write(AVPacket& packet, AVRational inputBase, bool audio) {
  if (sink_->cancellation->stopped()) return repackagerRefusal(Kind::cancelled);
  if (format_ == nullptr) return repackagerRefusal(Kind::failed);
  if (packet.size < 0 || packetBytes_ + packet.size > maxPacketBytes) return repackagerRefusal(Kind::resourceLimit);
  packetBytes_ += packet.size;
  const int index = audio ? 1 : 0;
  if (!audio && fragmented_) {
    std::size_t sideSize = 0;
    if (const std::uint8_t* side = av_packet_get_side_data(&packet, AV_PKT_DATA_NEW_EXTRADATA, &sideSize)) {
      if (sideSize > maxCodecConfigurationBytes) return repackagerRefusal(Kind::incompatibleFragment);
      const auto normal = LocalAirPlayHEVCConfigurations::normalized(std::span(side, sideSize));
      if (!normal || *normal != *normalizedConfiguration_) return repackagerRefusal(Kind::incompatibleFragment);
    }
    if (packet.size < 1 || packet.size > maxPacketBytes) return repackagerRefusal(Kind::resourceLimit);
    const auto stripped = hevcSamples_->removingParameterSets(std::span(packet.data, static_cast<std::size_t>(packet.size)));
    if (!stripped) return std::unexpected(RepackagerError(stripped.error()));
    if (*stripped) {
      if (const int code = av_packet_make_writable(&packet); code < 0) return ffmpegFailure("cast hvc1 packet", code);
      std::memcpy(packet.data, (*stripped)->data(), (*stripped)->size());
      av_shrink_packet(&packet, static_cast<int>((*stripped)->size()));
    }
  }
  av_packet_rescale_ts(&packet, inputBase, format_->streams[index]->time_base);
  if (fragmented_) {
    if (packet.dts == AV_NOPTS_VALUE || packet.dts < 0 || packet.pts == AV_NOPTS_VALUE || packet.duration < 1) {
      return repackagerRefusal(Kind::incompatibleFragment);
    }
    firstDTS_.try_emplace(static_cast<std::uint32_t>(index + 1), packet.dts);
  }
  packet.stream_index = index;
  packet.pos = -1;
  const int written = av_interleaved_write_frame(format_, &packet);
  return raiseStored(written, "cast mux packet");
}

MuxerResult<RepackagerMuxer::Bytes> RepackagerMuxer::finish(std::optional<View> initialization, std::uint32_t sequence,
                                                       std::optional<View> canonical,
                                                       std::optional<std::uint32_t> description) {
  if (finished_ || format_ == nullptr) return repackagerRefusal(Kind::failed);
  const int trailer = av_write_trailer(format_);
  avio_flush(io_);
  finished_ = true;
  if (auto stored = raiseStored(trailer, "cast mux trailer"); !stored) return std::unexpected(stored.error());
  if (sink_->data.empty()) return repackagerRefusal(Kind::failed);
  if (!initialization) return sink_->data;
  auto bare = LocalAirPlayMP4::fragment(sink_->data, *initialization, sequence, firstDTS_);
  if (!bare) return std::unexpected(RepackagerError(bare.error()));
  if (!canonical || !description) return repackagerRefusal(Kind::incompatibleFragment);
  const auto entries = LocalAirPlayMP4::videoEntries(*canonical);
  if (!entries) return std::unexpected(RepackagerError(entries.error()));
  const auto described =
      LocalAirPlayMP4::selectingDescription(*bare, *description, static_cast<std::uint32_t>(entries->size()));
  if (!described) return std::unexpected(RepackagerError(described.error()));
  Bytes served(canonical->begin(), canonical->end());
  served.insert(served.end(), described->begin(), described->end());
  auto fragment = LocalAirPlayMP4::fragment(served, *canonical, sequence, firstDTS_);
  if (!fragment) return std::unexpected(RepackagerError(fragment.error()));
  return std::move(*fragment);
}

}  // namespace tamsel::player
