#include "engine/packs/loading/frame_upscaler.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "platform/base/check.h"

namespace tamsel::engine {

namespace {

constexpr int convolutionCount = 34;
constexpr int slopeCount = 33;

// A new RGB24 surface, or nothing when Cairo cannot make it (a size of 0 or past its limits).
CairoImage rgbSurface(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  CairoImage surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return surface;
}

bool usable(cairo_surface_t* image) {
  return image && cairo_surface_status(image) == CAIRO_STATUS_SUCCESS &&
         cairo_surface_get_type(image) == CAIRO_SURFACE_TYPE_IMAGE && cairo_image_surface_get_width(image) > 0 &&
         cairo_image_surface_get_height(image) > 0;
}

// Draws `image` over the whole of `into`, scaled to fit, with the best filter. False when drawing failed.
bool draw(cairo_surface_t* image, cairo_surface_t* into) {
  cairo_t* cr = cairo_create(into);
  const double sx = double(cairo_image_surface_get_width(into)) / cairo_image_surface_get_width(image);
  const double sy = double(cairo_image_surface_get_height(into)) / cairo_image_surface_get_height(image);
  cairo_scale(cr, sx, sy);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_paint(cr);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(into);
  return drawn;
}

}  // namespace

void CairoSurfaceRelease::operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }

std::expected<FrameUpscaler, FrameUpscalerError> FrameUpscaler::load(const std::filesystem::path& url,
                                                                     std::optional<mx::Dtype> dtype) {
  FrameUpscaler upscaler;
  std::unordered_map<std::string, mx::array> arrays;
  try {
    arrays = mx::load_safetensors(url.string()).first;
  } catch (const std::exception& error) {
    return std::unexpected(FrameUpscalerError{FrameUpscalerError::Kind::read, error.what()});
  }
  if (dtype)
    for (auto& [name, array] : arrays) array = mx::astype(array, *dtype);
  for (int i = 0;; ++i) {
    const std::string prefix = "body." + std::to_string(i) + ".";
    const auto weight = arrays.find(prefix + "weight");
    if (weight == arrays.end()) break;
    if (weight->second.ndim() == 4) {
      const auto bias = arrays.find(prefix + "bias");
      if (bias == arrays.end()) return std::unexpected(FrameUpscalerError::missing(prefix + "bias"));
      upscaler.convs.emplace_back(weight->second, bias->second);
    } else {
      upscaler.slopes.push_back(weight->second);
    }
  }
  if (upscaler.convs.size() != convolutionCount || upscaler.slopes.size() != slopeCount)
    return std::unexpected(FrameUpscalerError::shape(std::to_string(upscaler.convs.size()) + " convs and " +
                                                     std::to_string(upscaler.slopes.size()) +
                                                     " PReLU slopes, expected 34 and 33"));
  std::vector<mx::array> all;
  for (const auto& [w, b] : upscaler.convs) all.insert(all.end(), {w, b});
  all.insert(all.end(), upscaler.slopes.begin(), upscaler.slopes.end());
  mx::eval(all);
  return upscaler;
}

mx::array FrameUpscaler::upscaleWhole(const mx::array& image) const {
  const int H = image.shape(0), W = image.shape(1);
  const auto input = mx::astype(mx::expand_dims(image, 0), convs.front().first.dtype());
  auto h = input;
  const auto zero = mx::array(0.0f, input.dtype());
  for (size_t i = 0; i < convs.size(); ++i) {
    h = mx::add(mx::conv2d(h, convs[i].first, {1, 1}, {1, 1}), convs[i].second);
    if (i < slopes.size()) h = mx::add(mx::maximum(h, zero), mx::multiply(slopes[i], mx::minimum(h, zero)));
  }
  // Channel 16c + 4i + j at (y, x) is colour c of output pixel (4y + i, 4x + j).
  h = mx::reshape(h, {1, H, W, 3, scale, scale});
  h = mx::reshape(mx::transpose(h, {0, 1, 4, 2, 5, 3}), {1, scale * H, scale * W, 3});
  const auto nearest = mx::repeat(mx::repeat(input, scale, 1), scale, 2);
  h = mx::astype(mx::add(h, nearest), mx::float32);
  h = mx::clip(h, mx::array(0.0f), mx::array(1.0f));
  return mx::reshape(h, {scale * H, scale * W, 3});
}

mx::array FrameUpscaler::upscale(const mx::array& image) const {
  TAMSEL_CHECK(tile >= 1 && pad >= 0, "FrameUpscaler: tile ≥ 1 and pad ≥ 0");
  const int H = image.shape(0), W = image.shape(1);
  if (tile >= H && tile >= W) return upscaleWhole(image);
  std::vector<mx::array> rows;
  for (int y = 0; y < H; y += tile) {
    const int y1 = std::min(H, y + tile), top = std::max(0, y - pad), bottom = std::min(H, y1 + pad);
    std::vector<mx::array> parts;
    for (int x = 0; x < W; x += tile) {
      const int x1 = std::min(W, x + tile), left = std::max(0, x - pad), right = std::min(W, x1 + pad);
      const auto window = mx::slice(image, {top, left, 0}, {bottom, right, 3});
      const auto enlarged = upscaleWhole(window);
      auto kept = mx::slice(enlarged, {scale * (y - top), scale * (x - left), 0}, {scale * (y1 - top), scale * (x1 - left), 3});
      mx::eval(kept);
      parts.push_back(std::move(kept));
    }
    rows.push_back(mx::concatenate(std::move(parts), 1));
  }
  return mx::concatenate(std::move(rows), 0);
}

CairoImage FrameUpscaler::upscale(cairo_surface_t* image, int width, int maxInput) const {
  if (!usable(image)) return nullptr;
  CairoImage smaller;
  if (cairo_image_surface_get_width(image) > maxInput) smaller = resized(image, maxInput);
  const auto array = pixels(smaller ? smaller.get() : image);
  if (!array) return nullptr;
  auto enlarged = upscale(*array);
  mx::eval(enlarged);
  auto result = this->image(enlarged);
  if (!result) return nullptr;
  if (cairo_image_surface_get_width(result.get()) != width) return resized(result.get(), width);
  return result;
}

CairoImage FrameUpscaler::resized(cairo_surface_t* image, int width) {
  if (!usable(image)) return nullptr;
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  const auto height = static_cast<int>(std::lround(double(width) * h / w));
  auto surface = rgbSurface(width, height);
  if (!surface || !draw(image, surface.get())) return nullptr;
  return surface;
}

std::optional<mx::array> FrameUpscaler::pixels(cairo_surface_t* image) {
  if (!usable(image)) return std::nullopt;
  const int W = cairo_image_surface_get_width(image), H = cairo_image_surface_get_height(image);
  auto surface = rgbSurface(W, H);
  if (!surface || !draw(image, surface.get())) return std::nullopt;
  const auto* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  std::vector<float> values(size_t(H) * W * 3);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      uint32_t word;
      std::memcpy(&word, data + size_t(y) * stride + size_t(x) * 4, 4);
      float* out = values.data() + (size_t(y) * W + x) * 3;
      out[0] = float((word >> 16) & 0xff) / 255.0f;
      out[1] = float((word >> 8) & 0xff) / 255.0f;
      out[2] = float(word & 0xff) / 255.0f;
    }
  }
  return mx::array(values.begin(), {H, W, 3}, mx::float32);
}

CairoImage FrameUpscaler::image(const mx::array& array) {
  if (array.ndim() != 3 || array.shape(2) != 3) return nullptr;
  const int H = array.shape(0), W = array.shape(1);
  auto surface = rgbSurface(W, H);
  if (!surface) return nullptr;
  const auto values = array.to_vector<float>();
  auto* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v * 255.0f, 0.0f, 255.0f))); };
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const float* in = values.data() + (size_t(y) * W + x) * 3;
      const uint32_t word = 0xff000000u | byte(in[0]) << 16 | byte(in[1]) << 8 | byte(in[2]);
      std::memcpy(data + size_t(y) * stride + size_t(x) * 4, &word, 4);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

}  // namespace tamsel::engine
