// Built once per instruction set (see mx/kernels/isa.h): TAMSEL_KERNEL_ISA names the path.
#include "engine/vortel/vortel_row_kernels.h"

#include <algorithm>
#include <cstring>

#include "engine/vortel/vortel_decode.h"
#include "mx/kernels/simd.h"

namespace tamsel::engine::VortelKernels {

namespace {

#if TAMSEL_SIMD_AVX2
template <Decode D>
inline __m256 decodeWord(uint32_t word, __m256 low, __m256 high, __m256 s, __m256 mq, __m256 mx) {
  const __m256i q = vortel::wordCodes(word);
  if constexpr (D == Decode::table) {
    return vortel::lookup(q, low, high);
  } else if constexpr (D == Decode::arithmetic) {
    return vortel::decodeArithmetic(q, s, mq, mx);
  } else {
    // The array layer's own float → bfloat16 conversion (round to nearest even for finite values).
    const __m256 t2 = _mm256_add_ps(_mm256_mul_ps(s, _mm256_sub_ps(_mm256_cvtepi32_ps(q), mq)), mx);
    alignas(32) float v[8];
    alignas(16) uint16_t b[8];
    _mm256_store_ps(v, t2);
    mx::simd::f32_to_bf16(v, b, 8);
    return _mm256_castsi256_ps(
        _mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(b))), 16));
  }
}
#endif

// Σ over the code words [w0, w1) of output row o (columns 8·w0 … 8·w1 − 1) against MR activation rows
// (x at column 0, row stride m.K): y[r · ldy] for r < MR. w1 − w0 is even. Up to four rows, two
// accumulator sets (even and odd code words) keep consecutive multiply-adds independent; more rows are
// independent enough alone.
template <int MR, Decode D>
void rowSpan(const Matrix& m, int64_t o, const float* x, int64_t w0, int64_t w1, float* y, int64_t ldy) {
  const int64_t K = m.K;
  const uint8_t* row = m.row(o);
#if TAMSEL_SIMD_AVX2
  constexpr bool twoSets = MR <= 4;
  __m256 acc0[MR], acc1[MR];
#pragma GCC unroll 8
  for (int r = 0; r < MR; ++r) acc0[r] = acc1[r] = _mm256_setzero_ps();
  for (int64_t w = w0; w < w1;) {
    const int64_t g = w / kGroupWords, end = std::min(w1, (g + 1) * kGroupWords);
    const int64_t at = m.stat(o, g);
    const __m256 s = _mm256_set1_ps(m.scale[at]), mq = _mm256_set1_ps(m.meanQ[at]), mxv = _mm256_set1_ps(m.meanX[at]);
    __m256 low = s, high = s;
    if constexpr (D == Decode::table) {
      low = vortel::decodeArithmetic(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), s, mq, mxv);
      high = vortel::decodeArithmetic(_mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15), s, mq, mxv);
    }
    for (; w < end; w += 2) {
      uint32_t words[2];
      std::memcpy(words, row + 4 * w, sizeof words);
      const __m256 v0 = decodeWord<D>(words[0], low, high, s, mq, mxv);
      const __m256 v1 = decodeWord<D>(words[1], low, high, s, mq, mxv);
      const float* xk = x + 8 * w;
#pragma GCC unroll 8
      for (int r = 0; r < MR; ++r) {
        acc0[r] = _mm256_fmadd_ps(v0, _mm256_loadu_ps(xk + r * K), acc0[r]);
        if constexpr (twoSets)
          acc1[r] = _mm256_fmadd_ps(v1, _mm256_loadu_ps(xk + 8 + r * K), acc1[r]);
        else
          acc0[r] = _mm256_fmadd_ps(v1, _mm256_loadu_ps(xk + 8 + r * K), acc0[r]);
      }
    }
  }
  if constexpr (MR == 1) {
    y[0] = mx::simd::hsum_lanes(_mm256_add_ps(acc0[0], acc1[0]));
  } else {
    // One reduction for all rows: short spans (split K) would otherwise spend as much on sums as on products.
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r)
      if constexpr (twoSets) acc0[r] = _mm256_add_ps(acc0[r], acc1[r]);
    alignas(32) float sums[8];
    _mm256_store_ps(sums, mx::simd::hsum8(acc0, MR));
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r) y[r * ldy] = sums[r];
  }
#else
  float acc[MR] = {};
  float table[16];
  for (int64_t j = 4 * w0; j < 4 * w1; ++j) {
    if (j == 4 * w0 || j % kGroupBytes == 0) {
      const int64_t at = m.stat(o, j / kGroupBytes);
      vortel::groupValues(m.scale[at], m.meanQ[at], m.meanX[at], table);
    }
    const float v0 = table[row[j] & 15], v1 = table[row[j] >> 4];
    for (int r = 0; r < MR; ++r) acc[r] += v0 * x[r * K + 2 * j] + v1 * x[r * K + 2 * j + 1];
  }
  for (int r = 0; r < MR; ++r) y[r * ldy] = acc[r];
#endif
}

template <Decode D>
void rowsSpanOn(int rows, const Matrix& m, int64_t o, const float* x, int64_t w0, int64_t w1, float* y, int64_t ldy) {
  switch (rows) {
    case 1: return rowSpan<1, D>(m, o, x, w0, w1, y, ldy);
    case 2: return rowSpan<2, D>(m, o, x, w0, w1, y, ldy);
    case 3: return rowSpan<3, D>(m, o, x, w0, w1, y, ldy);
    case 4: return rowSpan<4, D>(m, o, x, w0, w1, y, ldy);
    case 5: return rowSpan<5, D>(m, o, x, w0, w1, y, ldy);
    case 6: return rowSpan<6, D>(m, o, x, w0, w1, y, ldy);
    case 7: return rowSpan<7, D>(m, o, x, w0, w1, y, ldy);
    default: return rowSpan<8, D>(m, o, x, w0, w1, y, ldy);
  }
}

}  // namespace

#define TAMSEL_ROWS_SPAN(D)                                                                                  \
  template <>                                                                                                \
  void rowsSpan<mx::kernels::Isa::TAMSEL_KERNEL_ISA, D>(int rows, const Matrix& m, int64_t o, const float* x, \
                                                         int64_t w0, int64_t w1, float* y, int64_t ldy) {     \
    rowsSpanOn<D>(rows, m, o, x, w0, w1, y, ldy);                                                            \
  }
TAMSEL_ROWS_SPAN(Decode::table)
TAMSEL_ROWS_SPAN(Decode::arithmetic)
TAMSEL_ROWS_SPAN(Decode::arithmeticLibraryRound)
#undef TAMSEL_ROWS_SPAN

}  // namespace tamsel::engine::VortelKernels
