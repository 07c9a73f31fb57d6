#include "player/model/keyframe_still_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "platform/os/logger.h"
#include "player/playback/demuxer.h"
#include "player/playback/open_decoder.h"
#include "player/playback/stream_parameters.h"

namespace tamsel::player {

namespace {

const platform::Logger& log() {
  static const platform::Logger logger("org.tamsel.player", "thumbnails");
  return logger;
}

// The still configuration: two slice threads, no frame threading (openDecoder caps the frame size,
// as a few bytes of an image format's header can claim 14,000 × 14,000 for the filters to scale).
void stillDecoder(AVCodecContext& context, const AVCodec&) {
  context.thread_count = 2;
  context.thread_type = FF_THREAD_SLICE;
}

// zscale's names of the H.273 code points it knows; none for the rest.
const char* matrixName(AVColorSpace code) {
  switch (code) {
    case AVCOL_SPC_BT709: return "709";
    case AVCOL_SPC_BT470BG: return "470bg";
    case AVCOL_SPC_SMPTE170M: return "170m";
    case AVCOL_SPC_FCC: return "fcc";
    case AVCOL_SPC_YCGCO: return "ycgco";
    case AVCOL_SPC_BT2020_NCL: return "2020_ncl";
    case AVCOL_SPC_BT2020_CL: return "2020_cl";
    default: return nullptr;
  }
}
const char* transferName(AVColorTransferCharacteristic code) {
  switch (code) {
    case AVCOL_TRC_BT709: return "709";
    case AVCOL_TRC_SMPTE170M: return "601";
    case AVCOL_TRC_LINEAR: return "linear";
    case AVCOL_TRC_BT2020_10: return "2020_10";
    case AVCOL_TRC_BT2020_12: return "2020_12";
    case AVCOL_TRC_SMPTE2084: return "smpte2084";
    case AVCOL_TRC_ARIB_STD_B67: return "arib-std-b67";
    case AVCOL_TRC_IEC61966_2_1: return "iec61966-2-1";
    default: return nullptr;
  }
}
const char* primariesName(AVColorPrimaries code) {
  switch (code) {
    case AVCOL_PRI_BT709: return "709";
    case AVCOL_PRI_BT470M: return "470m";
    case AVCOL_PRI_BT470BG: return "470bg";
    case AVCOL_PRI_SMPTE170M: return "170m";
    case AVCOL_PRI_SMPTE240M: return "240m";
    case AVCOL_PRI_BT2020: return "2020";
    case AVCOL_PRI_SMPTE432: return "smpte432";
    default: return nullptr;
  }
}

// The filters from the frame's picture to `width` × `height` 8-bit sRGB (planar G, B, R).
std::string filterChain(const AVFrame& frame, int width, int height) {
  const char* matrix = matrixName(frame.colorspace);
  if (!matrix) matrix = frame.height >= 720 ? "709" : "170m";
  const char* transfer = transferName(frame.color_trc);
  if (!transfer) transfer = "709";
  const char* primaries = primariesName(frame.color_primaries);
  if (!primaries) primaries = "709";
  const char* range = frame.color_range == AVCOL_RANGE_JPEG ? "full" : "limited";
  const bool hdr = frame.color_trc == AVCOL_TRC_SMPTE2084 || frame.color_trc == AVCOL_TRC_ARIB_STD_B67;
  char chain[512];
  if (hdr) {
    // To linear light, tone-mapped to SDR in BT.709 primaries, then the sRGB curve.
    std::snprintf(chain, sizeof chain,
                  "zscale=w=%d:h=%d:f=bilinear:min=%s:rin=%s:tin=%s:pin=%s:t=linear:npl=100,format=gbrpf32le,"
                  "zscale=p=709,tonemap=tonemap=hable:desat=0,zscale=t=iec61966-2-1:p=709:r=full,format=gbrp",
                  width, height, matrix, range, transfer, primaries);
  } else {
    // Every output property named: zscale takes an unnamed one from the frame, which may be unset.
    std::snprintf(chain, sizeof chain,
                  "zscale=w=%d:h=%d:f=bilinear:min=%s:rin=%s:tin=%s:pin=%s:t=%s:p=709:r=full,format=gbrp", width,
                  height, matrix, range, transfer, primaries, transfer);
  }
  return chain;
}

bool darkRow(const std::uint8_t* row, int width) {
  long sum = 0;
  int largest = 0;
  for (int x = 0; x < width; ++x) {
    const int brightest = std::max({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
    sum += brightest;
    largest = std::max(largest, brightest);
  }
  return sum < 15L * width && largest < 40;
}

}  // namespace

std::expected<std::unique_ptr<LocalThumbnailsReader>, MediaFailure> LocalThumbnailsReader::open(
    std::shared_ptr<ByteSource> source, int stream, int width) {
  auto demuxer = Demuxer::open(std::move(source), ByteReader::thumbnails);
  if (!demuxer) return std::unexpected(demuxer.error());
  (*demuxer)->only({stream});
  auto parameters = (*demuxer)->parameters(stream);
  if (!parameters) return std::unexpected(parameters.error());
  // A subtitle or data stream has no pictures, and FFmpeg aborts when one is fed to its packet decoding.
  if ((*parameters)->info().kind != StreamInfo::Kind::video)
    return std::unexpected(MediaError::noStream((*parameters)->name() + " is not a video stream"));
  auto decoder = openDecoder(**parameters, stillDecoder);  // opened once to report a missing decoder now
  if (!decoder) return std::unexpected(decoder.error());
  return std::unique_ptr<LocalThumbnailsReader>(
      new LocalThumbnailsReader(std::move(*demuxer), stream, std::move(*parameters), width));
}

LocalThumbnailsReader::LocalThumbnailsReader(std::unique_ptr<Demuxer> demuxer, int stream,
                                             std::shared_ptr<const StreamParameters> parameters, int width)
    : demuxer_(std::move(demuxer)),
      stream_(stream),
      parameters_(std::move(parameters)),
      packet_(av_packet_alloc()),
      frame_(av_frame_alloc()),
      filtered_(av_frame_alloc()),
      width_(width) {}

LocalThumbnailsReader::~LocalThumbnailsReader() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  av_frame_free(&filtered_);
  avfilter_graph_free(&graph_);
}

std::optional<int> LocalThumbnailsReader::outputHeight(int frameWidth, int frameHeight, double aspect, int width) {
  const double exact = frameHeight * static_cast<double>(width) / (aspect * frameWidth);
  if (!(exact <= static_cast<double>(tallest) * width)) return std::nullopt;
  const long rounded = std::lround(exact);
  return rounded < 3 ? 2 : static_cast<int>(rounded / 2 * 2);
}

std::pair<int, int> LocalThumbnailsReader::letterbox(const std::uint8_t* rgb, int width, int height) {
  if (height < 2) return {0, 0};
  const auto row = [&](int y) { return rgb + static_cast<std::size_t>(y) * 3 * width; };
  int top = 0, bottom = 0;
  while (top < height / 2 && darkRow(row(top), width)) ++top;
  while (bottom < height / 2 && darkRow(row(height - 1 - bottom), width)) ++bottom;
  const int cut = std::min(top, bottom);
  if (cut < height * 3 / 100 || height * 40 / 100 < 2 * cut) return {0, 0};
  return {cut, cut};
}

std::optional<RGBStill> LocalThumbnailsReader::picture(double seconds) {
  const auto fail = [&](const MediaFailure& failure) -> std::optional<RGBStill> {
    char at[32];
    std::snprintf(at, sizeof at, "%f s: ", seconds);
    log().error(at + description(failure));
    return std::nullopt;
  };
  if (auto sought = demuxer_->seek(seconds, stream_); !sought) return fail(sought.error());
  auto decoder = openDecoder(*parameters_, stillDecoder);  // no state survives from one still to the next
  if (!decoder) return fail(decoder.error());
  for (int packets = 0; packets < maxPackets; ++packets) {
    auto read = demuxer_->read(packet_);
    if (!read) return fail(read.error());
    if (!*read) return std::nullopt;  // the end of the file
    if (packet_->stream_index == stream_ && avcodec_send_packet(decoder->get(), packet_) >= 0 &&
        avcodec_receive_frame(decoder->get(), frame_) >= 0) {
      av_packet_unref(packet_);
      auto still = image(*frame_);
      av_frame_unref(frame_);
      return still;
    }
    av_packet_unref(packet_);
  }
  return std::nullopt;
}

bool LocalThumbnailsReader::prepareFilters(const AVFrame& frame, int height) {
  const std::array<int, 8> key{frame.width,  frame.height,       frame.format,          width_,
                               height,       frame.colorspace,   frame.color_trc,       frame.color_primaries * 4 + frame.color_range};
  if (graph_ && key == graphKey_) return true;
  avfilter_graph_free(&graph_);
  graph_ = avfilter_graph_alloc();
  if (!graph_) return false;
  graph_->nb_threads = 1;
  char arguments[160];
  std::snprintf(arguments, sizeof arguments, "video_size=%dx%d:pix_fmt=%d:time_base=1/1:pixel_aspect=1/1", frame.width,
                frame.height, frame.format);
  AVFilterInOut* inputs = avfilter_inout_alloc();
  AVFilterInOut* outputs = avfilter_inout_alloc();
  bool made = inputs && outputs &&
              avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", arguments, nullptr, graph_) >= 0 &&
              avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) >= 0;
  if (made) {
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    const std::string chain = filterChain(frame, width_, height);
    made = avfilter_graph_parse_ptr(graph_, chain.c_str(), &inputs, &outputs, nullptr) >= 0 &&
           avfilter_graph_config(graph_, nullptr) >= 0;
  }
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (!made) {
    avfilter_graph_free(&graph_);
    return false;
  }
  graphKey_ = key;
  return true;
}

std::optional<RGBStill> LocalThumbnailsReader::image(const AVFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0 || !av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format)))
    return std::nullopt;
  const AVRational sar = frame.sample_aspect_ratio;
  const double aspect = sar.num >= 1 && sar.den >= 1 ? static_cast<double>(sar.num) / sar.den : 1.0;
  const auto shown = outputHeight(frame.width, frame.height, aspect, width_);
  if (!shown) return std::nullopt;
  const int height = *shown;
  if (!prepareFilters(frame, height)) return std::nullopt;
  AVFrame* input = av_frame_clone(&frame);
  if (!input) return std::nullopt;
  input->sample_aspect_ratio = {1, 1};
  const bool sent = av_buffersrc_add_frame(source_, input) >= 0;
  av_frame_free(&input);
  if (!sent || av_buffersink_get_frame(sink_, filtered_) < 0) {
    avfilter_graph_free(&graph_);  // a graph that refused a frame is made again next time
    return std::nullopt;
  }
  RGBStill still{width_, height, std::vector<std::uint8_t>(static_cast<std::size_t>(3) * width_ * height)};
  if (filtered_->width != width_ || filtered_->height != height || filtered_->format != AV_PIX_FMT_GBRP) {
    av_frame_unref(filtered_);
    return std::nullopt;
  }
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* g = filtered_->data[0] + static_cast<std::ptrdiff_t>(y) * filtered_->linesize[0];
    const std::uint8_t* b = filtered_->data[1] + static_cast<std::ptrdiff_t>(y) * filtered_->linesize[1];
    const std::uint8_t* r = filtered_->data[2] + static_cast<std::ptrdiff_t>(y) * filtered_->linesize[2];
    std::uint8_t* out = still.rgb.data() + static_cast<std::size_t>(y) * 3 * width_;
    for (int x = 0; x < width_; ++x) {
      out[3 * x] = r[x];
      out[3 * x + 1] = g[x];
      out[3 * x + 2] = b[x];
    }
  }
  av_frame_unref(filtered_);
  const auto [top, bottom] = letterbox(still.rgb.data(), width_, height);
  if (top || bottom) {
    still.rgb.erase(still.rgb.end() - static_cast<std::ptrdiff_t>(3) * width_ * bottom, still.rgb.end());
    still.rgb.erase(still.rgb.begin(), still.rgb.begin() + static_cast<std::ptrdiff_t>(3) * width_ * top);
    still.height = height - top - bottom;
  }
  return still;
}

}  // namespace tamsel::player
