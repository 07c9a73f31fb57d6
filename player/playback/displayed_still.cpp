#include "player/playback/displayed_still.h"

#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace tamsel::player {

namespace {

AVPixelFormat avFormat(PixelBuffer::Format format) {
  switch (format) {
    case PixelBuffer::Format::nv12: return AV_PIX_FMT_NV12;
    case PixelBuffer::Format::p010: return AV_PIX_FMT_P010LE;
    case PixelBuffer::Format::bgra: return AV_PIX_FMT_BGRA;
  }
  return AV_PIX_FMT_NONE;
}

struct Free {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

}  // namespace

std::optional<Still> stillOf(const PixelBuffer& pixels, double aspect, double maxWidth) {
  if (pixels.width < 1 || pixels.height < 1) return std::nullopt;
  if (!(aspect > 0)) aspect = 1;
  const double scale = std::min(maxWidth / (aspect * pixels.width), 1.0);
  if (!(scale > 0)) return std::nullopt;
  const int width = std::max(1, static_cast<int>(std::lround(pixels.width * aspect * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(pixels.height * scale)));

  std::unique_ptr<AVFrame, Free> frame(av_frame_alloc());
  if (!frame) return std::nullopt;
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return std::nullopt;
  std::unique_ptr<SwsContext, Free> scaler(sws_getContext(pixels.width, pixels.height, avFormat(pixels.format), width,
                                                          height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler) return std::nullopt;
  const std::uint8_t* planes[4] = {};
  int strides[4] = {};
  for (int i = 0; i < 4 && pixels.bytesPerRow[i] > 0; ++i) {
    planes[i] = pixels.bytes.data() + pixels.planeOffset[i];
    strides[i] = pixels.bytesPerRow[i];
  }
  if (sws_scale(scaler.get(), planes, strides, 0, pixels.height, frame->data, frame->linesize) != height) return std::nullopt;

  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) return std::nullopt;
  std::unique_ptr<AVCodecContext, Free> encoder(avcodec_alloc_context3(codec));
  if (!encoder) return std::nullopt;
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = AV_PIX_FMT_RGB24;
  encoder->time_base = {1, 1};
  std::unique_ptr<AVPacket, Free> packet(av_packet_alloc());
  if (!packet || avcodec_open2(encoder.get(), codec, nullptr) < 0) return std::nullopt;
  if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || avcodec_receive_packet(encoder.get(), packet.get()) < 0)
    return std::nullopt;
  return Still{width, height, std::vector<std::uint8_t>(packet->data, packet->data + packet->size)};
}

}  // namespace tamsel::player
