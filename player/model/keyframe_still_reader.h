#pragma once
// LocalThumbnails::Reader: one moment of a title's video as a small sRGB still. It seeks back to the
// keyframe at or before a time, decodes that one frame with a fresh decoder (2 slice threads),
// scales it to the reader's width keeping the display aspect (the sample aspect applied; the height
// even, at least 2), maps its colours from the frame's H.273 codes (the BT.709 matrix for an untagged
// frame of 720 rows or more, BT.601 below) and tone-maps HDR (PQ, HLG) to SDR, all with libavfilter
// (zscale and tonemap), into 8-bit sRGB RGB without alpha; then cuts black letterbox bars,
// symmetrically. The scrub thumbnails use it at width 320, the continue-watching cards at 640.
//
// One reader per user and thread; it owns its demuxer and decoder. Opening reports its errors;
// picture() never does: seek, decoder and read failures are logged ("org.tamsel.player",
// "thumbnails") and give nothing, and the reader stays usable.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "player/media/byte_source.h"
#include "player/playback/ffmpeg_error.h"

struct AVFrame;
struct AVPacket;
struct AVFilterGraph;
struct AVFilterContext;

namespace tamsel::player {
class Demuxer;
class StreamParameters;


// An 8-bit sRGB still, three bytes a pixel (R, G, B), rows of 3 × width bytes.
struct RGBStill {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// `LocalThumbnails::Reader` (local_thumbnails.h names it so), on its own here so that the reader
// builds without the thumbnail source.
class LocalThumbnailsReader {
 public:
  static constexpr int maxPackets = 400;
  static std::expected<std::unique_ptr<LocalThumbnailsReader>, MediaFailure> open(std::shared_ptr<ByteSource> source,
                                                                                  int stream, int width);
  ~LocalThumbnailsReader();
  LocalThumbnailsReader(const LocalThumbnailsReader&) = delete;
  LocalThumbnailsReader& operator=(const LocalThumbnailsReader&) = delete;

  // The still at the keyframe at or before `seconds`; nothing at the end of the file, after 400
  // packets without a frame, or on any failure.
  std::optional<RGBStill> picture(double seconds);

  // The tallest still, in widths: a frame shown taller than that (a sliver one pixel wide, a
  // sample aspect of 1/65535) gets no still, which at the reader's width would take gigabytes.
  static constexpr int tallest = 8;
  // The still's height for a frame of `frameWidth` × `frameHeight` with sample aspect `aspect`
  // at `width`: rounded, then even, and 2 below 3; none past `tallest` widths.
  static std::optional<int> outputHeight(int frameWidth, int frameHeight, double aspect, int width);
  // The rows to cut at the top and at the bottom: dark rows (mean of max(R, G, B) below 15 and its
  // largest below 40) counted from each end up to half the height; the smaller count, when at
  // least 3 % of the height and twice it at most 40 %.
  static std::pair<int, int> letterbox(const std::uint8_t* rgb, int width, int height);

 private:
  LocalThumbnailsReader(std::unique_ptr<Demuxer> demuxer, int stream, std::shared_ptr<const StreamParameters> parameters,
                        int width);
  std::optional<RGBStill> image(const AVFrame& frame);
  bool prepareFilters(const AVFrame& frame, int height);

  std::unique_ptr<Demuxer> demuxer_;
  int stream_;
  std::shared_ptr<const StreamParameters> parameters_;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* filtered_ = nullptr;
  int width_;
  // The conversion graph, kept while the frame's geometry, format and colour codes stay the same.
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  std::array<int, 8> graphKey_{0, 0, -1, 0, 0, 0, 0, 0};
};

}  // namespace tamsel::player
