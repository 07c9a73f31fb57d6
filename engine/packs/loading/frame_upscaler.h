#pragma once
// FrameUpscaler: a small convolutional super-resolution network (34 3 × 3 convolutions with PReLU
// between them, a 4 × 4 sub-pixel rearrangement and a nearest-neighbour residual) that enlarges an image
// four times in each direction, in tiles of `tile` input pixels with `pad` pixels of context on each
// side, so that only one tile's intermediate arrays exist at a time.
//
// Images as arrays are H × W × 3 float, red-green-blue in 0…1, sRGB. Images as pictures are Cairo
// RGB24 image surfaces (one native-endian xRGB word per pixel), the Linux stand-in for Core Graphics
// images; a null surface pointer stands for "no image".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mx/mx.h"

typedef struct _cairo_surface cairo_surface_t;

namespace tamsel::engine {

struct FrameUpscalerError {
  enum class Kind { missing, shape, read };
  Kind kind;
  std::string text;
  static FrameUpscalerError missing(std::string name) { return {Kind::missing, std::move(name)}; }
  static FrameUpscalerError shape(std::string text) { return {Kind::shape, std::move(text)}; }
  // "upscaler weights: <name> missing", "upscaler weights: <text>", or the read error's text.
  std::string description() const {
    switch (kind) {
      case Kind::missing: return "upscaler weights: " + text + " missing";
      case Kind::shape: return "upscaler weights: " + text;
      case Kind::read: return text;
    }
    return text;
  }
};

// A Cairo surface that releases itself.
struct CairoSurfaceRelease {
  void operator()(cairo_surface_t* surface) const;
};
using CairoImage = std::unique_ptr<cairo_surface_t, CairoSurfaceRelease>;

class FrameUpscaler {
 public:
  static constexpr int scale = 4;

  // "body.<i>.weight" / "body.<i>.bias" from i = 0 up to the first missing weight: a 4-D weight [out,
  // kh, kw, in] is a convolution and needs its bias, any other weight is a PReLU slope; exactly 34
  // convolutions and 33 slopes. `dtype` converts every array; nothing keeps the stored types.
  static std::expected<FrameUpscaler, FrameUpscalerError> load(const std::filesystem::path& url,
                                                                std::optional<mx::Dtype> dtype);

  // H × W × 3 in, 4H × 4W × 3 float32 out, in tiles (one pass when a tile covers the image).
  mx::array upscale(const mx::array& image) const;
  // The same in one pass.
  mx::array upscaleWhole(const mx::array& image) const;
  // The image, first scaled to maxInput wide when it is wider, enlarged, then scaled to `width`.
  CairoImage upscale(cairo_surface_t* image, int width, int maxInput) const;

  // The image drawn at `width` pixels wide, its height in proportion (rounded), best filter; nothing when
  // the surface cannot be made.
  static CairoImage resized(cairo_surface_t* image, int width);
  // The image as an H × W × 3 float32 array, or nothing.
  static std::optional<mx::array> pixels(cairo_surface_t* image);
  // An H × W × 3 array as an image, or nothing.
  static CairoImage image(const mx::array& array);

  std::vector<std::pair<mx::array, mx::array>> convs;  // (weight [out, 3, 3, in], bias [out])
  std::vector<mx::array> slopes;                       // PReLU slopes, one per channel
  int tile = 256;                                      // tile edge in input pixels, ≥ 1
  int pad = 24;                                        // context margin in input pixels, ≥ 0

 private:
  FrameUpscaler() = default;
};

}  // namespace tamsel::engine
