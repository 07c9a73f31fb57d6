#include "mx/quant/formats.h"

#include <algorithm>
#include <cmath>

#include "mx/core/convert.h"
#include "mx/kernels/dtype_dispatch.h"

namespace tamsel::mx {

namespace fp {

float e2m1_to_float(uint8_t code) {
  static constexpr float kValues[16] = {0.0f,  0.5f,  1.0f,  1.5f,  2.0f,  3.0f,  4.0f,  6.0f,
                                        -0.0f, -0.5f, -1.0f, -1.5f, -2.0f, -3.0f, -4.0f, -6.0f};
  return kValues[code & 15];
}

uint8_t float_to_e2m1(float v) {
  if (std::isnan(v)) return 0;
  uint8_t sign = std::signbit(v) ? 8 : 0;
  float a = std::fabs(v);
  // Midpoints between neighbouring values; a tie goes to the even code.
  uint8_t code = a <= 0.25f ? 0 : a < 0.75f ? 1 : a <= 1.25f ? 2 : a < 1.75f ? 3 : a <= 2.5f ? 4 : a < 3.5f ? 5
                 : a <= 5.0f ? 6 : 7;
  return code | sign;
}

float e4m3_to_float(uint8_t code) {
  int e = (code >> 3) & 15, m = code & 7;
  float mag;
  if (e == 15 && m == 7) return std::nanf("");
  if (e == 0) {
    mag = std::ldexp(float(m), -9);
  } else {
    mag = std::ldexp(1.0f + float(m) / 8.0f, e - 7);
  }
  return (code & 0x80) ? -mag : mag;
}

uint8_t float_to_e4m3(float v) {
  if (std::isnan(v)) return 0x7f;
  uint8_t sign = std::signbit(v) ? 0x80 : 0;
  double a = std::fabs(double(v));
  if (a >= 464.0) return sign | 0x7e;  // saturate at 448 (464 is halfway to the next binade step)
  if (a < std::ldexp(1.0, -6)) {
    int m = int(std::nearbyint(a * 512.0));  // subnormal step 2^-9
    return sign | uint8_t(m);                // m == 8 is the smallest normal, code 8
  }
  int e;
  double f = std::frexp(a, &e);  // a = f · 2^e, f in [0.5, 1)
  int exp = e - 1;               // a = (2f) · 2^exp
  int m = int(std::nearbyint((2.0 * f - 1.0) * 8.0));
  if (m == 8) {
    m = 0;
    ++exp;
  }
  if (exp + 7 > 15 || (exp + 7 == 15 && m == 7)) return sign | 0x7e;
  return sign | uint8_t(((exp + 7) << 3) | m);
}

float e8m0_to_float(uint8_t code) {
  if (code == 255) return std::nanf("");
  return std::ldexp(1.0f, int(code) - 127);
}

}  // namespace fp

QuantizationMode quantization_mode(const std::string& name) {
  if (name == "affine") return QuantizationMode::affine;
  if (name == "mxfp4") return QuantizationMode::mxfp4;
  if (name == "mxfp8") return QuantizationMode::mxfp8;
  if (name == "nvfp4") return QuantizationMode::nvfp4;
  fail("[quantize] Invalid quantization mode '" + name + "'.");
}

std::string quantization_mode_name(QuantizationMode mode) {
  switch (mode) {
    case QuantizationMode::affine: return "affine";
    case QuantizationMode::mxfp4: return "mxfp4";
    case QuantizationMode::mxfp8: return "mxfp8";
    case QuantizationMode::nvfp4: return "nvfp4";
  }
  return "affine";
}

std::pair<int, int> quantization_defaults(QuantizationMode mode) {
  switch (mode) {
    case QuantizationMode::affine: return {64, 4};
    case QuantizationMode::mxfp4: return {32, 4};
    case QuantizationMode::mxfp8: return {32, 8};
    case QuantizationMode::nvfp4: return {16, 4};
  }
  return {64, 4};
}

namespace quant {

void Matrix::rows(int64_t o, int64_t n, float* s, float* b) const {
  // Rows follow each other in both arrays, so a tile's are one run.
  if (f.mode == QuantizationMode::affine) {
    dispatch_float_types(scales.dtype(), "quantized_matmul", [&]<typename T>() {
      detail::convert_run(scales.data<T>() + o * groups, 1, s, 1, n * groups);
    });
    dispatch_float_types(biases.dtype(), "quantized_matmul", [&]<typename T>() {
      detail::convert_run(biases.data<T>() + o * groups, 1, b, 1, n * groups);
    });
    return;
  }
  const uint8_t* r = scales.data<uint8_t>() + o * groups;
  for (int64_t g = 0; g < n * groups; ++g) {
    s[g] = f.mode == QuantizationMode::nvfp4 ? fp::e4m3_to_float(r[g]) * global_scale : fp::e8m0_to_float(r[g]);
  }
}

void Matrix::prefetch_rows(int64_t o, int64_t n) const {
  n = std::min(n, O - o);
  if (n <= 0) return;
  const auto ask = [&](const array& a) {
    const size_t item = a.itemsize();
    const char* first = a.data<char>() + size_t(o * groups) * item;
    const size_t bytes = size_t(n * groups) * item;
    for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(first + at);
  };
  ask(scales);
  if (has_biases) ask(biases);
}

}  // namespace quant
}  // namespace tamsel::mx
