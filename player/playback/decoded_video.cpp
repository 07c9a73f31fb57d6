#include "player/playback/decoded_video.h"

#include <utility>

#include "player/playback/ffmpeg_compat.h"
#include "player/playback/ffmpeg_fields.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tamsel::player {

namespace {

// FFmpeg decides how many threads decode.
void decodeOnFFmpegThreads(AVCodecContext& context, const AVCodec&) { context.thread_count = 0; }

AVPixelFormat ffmpegFormat(PixelBuffer::Format format) {
  switch (format) {
    case PixelBuffer::Format::nv12: return AV_PIX_FMT_NV12;
    case PixelBuffer::Format::p010: return AV_PIX_FMT_P010LE;
    case PixelBuffer::Format::bgra: return AV_PIX_FMT_BGRA;
  }
  return AV_PIX_FMT_BGRA;
}

// A colour name only for a code point the stream states (within its enumeration, not unspecified, not
// reserved).
template <typename Enum>
std::optional<std::string> colorName(const Enum& field, int end, Enum unspecified, const char* (*nameOf)(Enum)) {
  const auto code = checkedField(field, end);
  if (!code || *code == unspecified) return std::nullopt;
  const char* name = nameOf(*code);
  if (name == nullptr || std::string_view(name).starts_with("reserved")) return std::nullopt;
  return std::string(name);
}

}  // namespace

const char* pixelFormatType(PixelBuffer::Format format) {
  switch (format) {
    case PixelBuffer::Format::nv12: return "420v";
    case PixelBuffer::Format::p010: return "x420";
    case PixelBuffer::Format::bgra: return "BGRA";
  }
  return "BGRA";
}

void DecodedVideo::FrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void DecodedVideo::ScalerDeleter::operator()(SwsContext* context) const { sws_freeContext(context); }

DecodedVideo::DecodedVideo(std::shared_ptr<const StreamParameters> stream, std::shared_ptr<PictureGeometry> geometry,
                           DecoderContext decoder)
    : stream_(std::move(stream)), geometry_(std::move(geometry)), decoder_(std::move(decoder)) {
  path_ = std::string("decoded ") + (decoder_->codec ? decoder_->codec->name : "?");
}

DecodedVideo::~DecodedVideo() = default;

std::expected<std::unique_ptr<DecodedVideo>, MediaFailure> DecodedVideo::make(std::shared_ptr<const StreamParameters> stream,
                                                                               std::shared_ptr<PictureGeometry> geometry) {
  auto decoder = openDecoder(*stream, decodeOnFFmpegThreads);
  if (!decoder) return std::unexpected(decoder.error());
  std::unique_ptr<DecodedVideo> output(new DecodedVideo(std::move(stream), std::move(geometry), std::move(*decoder)));
  output->frame_.reset(av_frame_alloc());
  output->beforeTarget_.reset(av_frame_alloc());
  if (!output->frame_ || !output->beforeTarget_) return std::unexpected(FFmpegError{"av_frame_alloc video", AVERROR(ENOMEM)});
  return output;
}

std::expected<std::vector<Sample>, MediaFailure> DecodedVideo::sampleBuffers(const AVPacket* packet) {
  std::vector<Sample> samples;
  if (awaitingKeyframe_) {
    if (!(packet->flags & AV_PKT_FLAG_KEY)) return samples;
    awaitingKeyframe_ = false;
  }
  const int sent = avcodec_send_packet(decoder_.get(), packet);
  if (sent < 0 && sent != AVERROR(EAGAIN)) {
    log_.error(path_ + ": packet at " + std::to_string(packet->pts) + " rejected: " + ffmpegMessage(sent));
    return samples;
  }
  if (auto received = receive(samples); !received) return std::unexpected(received.error());
  return samples;
}

std::expected<std::vector<Sample>, MediaFailure> DecodedVideo::drain() {
  std::vector<Sample> samples;
  avcodec_send_packet(decoder_.get(), nullptr);  // the end of the stream; a second one is refused, harmlessly
  if (auto received = receive(samples); !received) return std::unexpected(received.error());
  if (!deliveredSinceReset_ && beforeTarget_->buf[0] != nullptr) {
    // The target lay past the last picture: that picture stands for it.
    av_frame_move_ref(frame_.get(), beforeTarget_.get());
    if (auto sample = sampleOfFrame(streamTime(*stream_, frame_->best_effort_timestamp))) {
      samples.push_back(std::move(*sample));
      deliveredSinceReset_ = true;
    }
    av_frame_unref(frame_.get());
  }
  return samples;
}

std::expected<void, MediaFailure> DecodedVideo::reset(std::optional<MediaTime> target) {
  auto decoder = openDecoder(*stream_, decodeOnFFmpegThreads);
  if (!decoder) return std::unexpected(decoder.error());
  decoder_ = std::move(*decoder);
  target_ = target;
  awaitingKeyframe_ = true;
  deliveredSinceReset_ = false;
  av_frame_unref(beforeTarget_.get());
  return {};
}

std::expected<void, MediaFailure> DecodedVideo::receive(std::vector<Sample>& samples) {
  while (true) {
    const int code = avcodec_receive_frame(decoder_.get(), frame_.get());
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
    if (code < 0) return std::unexpected(FFmpegError{"avcodec_receive_frame " + path_, code});
    const auto pts = streamTime(*stream_, frame_->best_effort_timestamp);
    if (target_ && pts && *pts < *target_) {
      av_frame_unref(beforeTarget_.get());
      av_frame_move_ref(beforeTarget_.get(), frame_.get());
      continue;
    }
    if (auto sample = sampleOfFrame(pts)) {
      samples.push_back(std::move(*sample));
      deliveredSinceReset_ = true;
      av_frame_unref(beforeTarget_.get());
    }
    av_frame_unref(frame_.get());
  }
}

std::optional<Sample> DecodedVideo::sampleOfFrame(std::optional<MediaTime> pts) {
  const AVRational sar = frame_->sample_aspect_ratio;
  const double aspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : stream_->info().sampleAspect;
  if (frame_->width > 0 && frame_->height > 0) geometry_->update({aspect * frame_->width, static_cast<double>(frame_->height)});
  auto pixels = convert();
  if (!pixels) return std::nullopt;
  std::optional<MediaTime> duration;
  const std::int64_t ticks = ffmpeg::frameDuration(*frame_);
  if (ticks >= 1 && stream_->timeBase().den > 0) {
    std::int64_t scaled = 0;
    if (!__builtin_mul_overflow(ticks, std::int64_t{stream_->timeBase().num}, &scaled))
      duration = MediaTime{scaled, stream_->timeBase().den};
  }
  return Sample{VideoFrame{std::move(pixels), pts, duration}};
}

std::shared_ptr<const PixelBuffer> DecodedVideo::convert() {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame_->format));
  if (descriptor == nullptr || frame_->width < 1 || frame_->height < 1) return nullptr;
  PixelBuffer::Format format = PixelBuffer::Format::bgra;
  if (descriptor->log2_chroma_w == 1 && descriptor->log2_chroma_h == 1 && descriptor->nb_components >= 3)
    format = descriptor->comp[0].depth <= 8 ? PixelBuffer::Format::nv12 : PixelBuffer::Format::p010;

  // Keyed by the source format too: a stream changing it at the same size needs a new scaler. 4:2:0
  // pictures are repacked in bands at once (BandedScaler), any other is converted whole.
  const bool banded = format != PixelBuffer::Format::bgra;
  const ScalerKey key{frame_->width, frame_->height, frame_->format, format};
  if (banded) {
    const int bands = BandedScaler::bandsFor(frame_->height);
    if (!bandedScaler_ || bandedScaler_->bands() != bands) bandedScaler_ = std::make_unique<BandedScaler>(bands);
  } else if (!scaler_ || scalerKey_ != key) {
    scaler_.reset(sws_getContext(frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format), frame_->width,
                                 frame_->height, ffmpegFormat(format), SWS_BILINEAR, nullptr, nullptr, nullptr));
    scalerKey_ = key;
  }
  if (!banded && !scaler_) return nullptr;

  auto buffer = std::make_shared<PixelBuffer>();
  buffer->format = format;
  buffer->width = frame_->width;
  buffer->height = frame_->height;
  const AVPixelFormat out = ffmpegFormat(format);
  const int size = av_image_get_buffer_size(out, frame_->width, frame_->height, 1);
  if (size < 0) return nullptr;
  buffer->bytes.resize(static_cast<std::size_t>(size));
  std::uint8_t* planes[4] = {};
  int strides[4] = {};
  if (av_image_fill_arrays(planes, strides, buffer->bytes.data(), out, frame_->width, frame_->height, 1) < 0) return nullptr;
  for (int i = 0; i < 4; ++i) {
    buffer->planeOffset[i] = planes[i] ? static_cast<std::size_t>(planes[i] - buffer->bytes.data()) : 0;
    buffer->bytesPerRow[i] = planes[i] ? strides[i] : 0;
  }
  if (banded) {
    if (!bandedScaler_->convert(*frame_, out, planes, strides)) return nullptr;
  } else {
    sws_scale(scaler_.get(), frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
  }
  buffer->colorPrimaries = colorName(frame_->color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED, av_color_primaries_name);
  buffer->transferFunction = colorName(frame_->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED, av_color_transfer_name);
  buffer->yCbCrMatrix = colorName(frame_->colorspace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED, av_color_space_name);
  return buffer;
}

}  // namespace tamsel::player
