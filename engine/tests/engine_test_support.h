#pragma once
// What the engine's tests share: seeded normal noise for weights and inputs, the largest
// element-wise difference of two results, what mx's 8-bit product may add to it, and a file's bytes.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "mx/kernels/isa.h"
#include "mx/mx.h"
#include "platform/base/file.h"

namespace tamsel::engine::testing {

// Normal noise of standard deviation `scale`, float32, the same for the same seed.
inline mx::array randn(const mx::Shape& shape, uint64_t seed, float scale = 1.0f) {
  return mx::random::normal(shape, mx::float32, 0.0f, scale, mx::random::key(seed));
}

// The largest |a − b| over all elements, both taken as float32.
inline float maxAbsDifference(const mx::array& a, const mx::array& b) {
  return mx::max(mx::abs(mx::subtract(mx::astype(a, mx::float32), mx::astype(b, mx::float32)))).item<float>();
}

// How far mx's product of 8-bit affine codes may stray beyond float rounding: the largest over rows r and
// outputs o of what quantising x moves y[r, o] by, against the dense weights w [O, K]. On the avx2 and avx512
// paths each row of x is quantised to 16 bits, every element within δ_r = max|x_r|/32767: δ_r·Σ_k |w[o, k]|.
// With VNNI (avx512bf16, avx2 on AVX-VNNI) it is quantised to int8 per row and group of `group` columns,
// every element within e_g = max|x_g|/127·(1 + 2⁻²²)·(1/2 + 2⁻¹⁵) (or a step of 2⁻¹²⁶ in the row's unit,
// below any tolerance here): Σ_g e_g·Σ_{k∈g} |w[o, k]|, the float sum of at most K/32 terms taken 10⁻⁴ larger.
inline float quantisedInputSlack(const mx::array& x, const mx::array& w, int group = 64) {
  const int K = w.shape(-1);
  const mx::array rows = mx::abs(mx::reshape(mx::astype(x, mx::float32), {-1, K}));
  const mx::array weights = mx::abs(mx::astype(w, mx::float32));
  if (!mx::kernels::int8_products()) {
    const mx::array delta = mx::divide(mx::max(rows, -1, true), mx::array(32767.0f));
    return mx::max(mx::multiply(delta, mx::sum(weights, -1))).item<float>();
  }
  const int G = K / group;
  const mx::array e = mx::multiply(mx::max(mx::reshape(rows, {-1, G, group}), -1),
                                   mx::array(float((1 + 0x1p-22) * (0.5 + 0x1p-15) / 127)));
  const mx::array wg = mx::sum(mx::reshape(weights, {-1, G, group}), -1);
  return mx::max(mx::matmul(e, mx::transpose(wg))).item<float>() * 1.0001f;
}

// What one dense product with bfloat16 weights may move a result by, relative to its terms' magnitudes,
// on a path that rounds x to bfloat16 first (avx512bf16's dot products): 2⁻⁸; 0 on the other paths,
// which multiply x as it is. A model whose outputs pass through n such products takes n of them.
inline float bfloat16InputRounding() {
  return mx::kernels::active_isa() == mx::kernels::Isa::avx512bf16 ? 0x1p-8f : 0.0f;
}

// A file's bytes; none when it cannot be read.
inline std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
  return platform::readFileBytes(path, platform::file_limits::table).value_or(std::vector<std::uint8_t>{});
}

}  // namespace tamsel::engine::testing
