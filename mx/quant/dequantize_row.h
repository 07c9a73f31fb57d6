#pragma once
// Internal to quant_kernels.cpp, which is built once per instruction set (TAMSEL_KERNEL_ISA names
// the path): the rows of a quantised matrix as float32 values, rounded as dequantize rounds them.
#include <cstdint>

#include "mx/kernels/simd.h"
#include "mx/quant/formats.h"

namespace tamsel::mx::quant {
namespace {

// Element values (before scale and bias) of group g of row o into out[f.group].
void decode_group(const Matrix& m, const uint32_t* row, int64_t g, float* out) {
  const int gs = m.f.group;
  const int64_t j0 = g * gs;
  if (m.f.mode == QuantizationMode::affine) {
    if (m.f.bits == 8) {
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row) + j0;
#if TAMSEL_SIMD_AVX2
      for (int j = 0; j < gs; j += 8) {
        __m128i b8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + j));
        _mm256_storeu_ps(out + j, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b8)));
      }
#else
      for (int j = 0; j < gs; ++j) out[j] = float(bytes[j]);
#endif
      return;
    }
    if (m.f.bits == 4) {
      const uint32_t* words = row + j0 / 8;
#if TAMSEL_SIMD_AVX2
      const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
      const __m256i mask = _mm256_set1_epi32(15);
      for (int j = 0; j < gs; j += 8) {
        __m256i v = _mm256_srlv_epi32(_mm256_set1_epi32(int(words[j / 8])), shifts);
        _mm256_storeu_ps(out + j, _mm256_cvtepi32_ps(_mm256_and_si256(v, mask)));
      }
#else
      for (int j = 0; j < gs; ++j) out[j] = float((words[j / 8] >> ((j & 7) * 4)) & 15u);
#endif
      return;
    }
    for (int j = 0; j < gs; ++j) out[j] = float(code_at(row, j0 + j, m.f.bits));
    return;
  }
  if (m.f.bits == 4) {
    for (int j = 0; j < gs; ++j) out[j] = fp::e2m1_to_float(uint8_t(code_at(row, j0 + j, 4)));
  } else {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row) + j0;
    for (int j = 0; j < gs; ++j) out[j] = fp::e4m3_to_float(bytes[j]);
  }
}

// Row o of the matrix as float32 values out[K], rounded as dequantize rounds them: scale·code, then
// + bias. s, b and q are scratch of groups, groups and 128 floats.
void dequantize_row(const Matrix& m, int64_t o, float* s, float* b, float* q, float* out) {
  const uint32_t* row = m.w + o * m.words;
  m.rows(o, 1, s, b);
  for (int64_t g = 0; g < m.groups; ++g) {
    decode_group(m, row, g, q);
    float* d = out + g * m.f.group;
    for (int j = 0; j < m.f.group; ++j) {
      float v = s[g] * q[j];
      d[j] = m.has_biases ? v + b[g] : v;
    }
  }
}

}  // namespace
}  // namespace tamsel::mx::quant
