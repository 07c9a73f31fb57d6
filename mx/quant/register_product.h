#pragma once
// Internal to quant_kernels.cpp, which is built once per instruction set (TAMSEL_KERNEL_ISA names
// the path): the float product of few rows, the codes decoded in registers straight
// into the multiply-adds.
#include <cstdint>

#include "mx/quant/code_tiles.h"

namespace tamsel::mx::quant {
namespace {

#if TAMSEL_SIMD_AVX2
// Few rows: the codes are decoded in registers straight into the multiply-adds, for R rows and P
// outputs at a time (row0 is the first output's codes; s and b its scales and biases, the next
// output's a row further). The sizes are copied so that nothing in the loop is read back from memory.
template <int R, int P, Codes C>
[[gnu::noinline]] void codes_block(const Matrix& m, const uint32_t* row0, const float* s, const float* b, const float* x,
                                   float* y) {
  const int64_t K = m.K, O = m.O, words = m.words, groups = m.groups;
  const int shift = std::countr_zero(unsigned(m.f.group));  // group sizes are powers of two
  __m256 a[R][P];
  for (int r = 0; r < R; ++r)
    for (int p = 0; p < P; ++p) a[r][p] = _mm256_setzero_ps();
  for (int64_t k = 0; k < K; k += 8) {
    const int64_t g = k >> shift;
    // Each output's codes a few lines ahead: P streams at once are more than the hardware prefetcher
    // keeps ahead of.
    if ((k & 63) == 0)
      for (int p = 0; p < P; ++p)
        _mm_prefetch(reinterpret_cast<const char*>(row0 + p * words) + (k + 512) * (C == Codes::bytes8 ? 8 : 4) / 8,
                     _MM_HINT_T0);
    __m256 xv[R];
    for (int r = 0; r < R; ++r) xv[r] = _mm256_loadu_ps(x + r * K + k);
    for (int p = 0; p < P; ++p) {
      const __m256 w = weights8(codes8<C>(row0 + p * words, k, nullptr), _mm256_broadcast_ss(s + p * groups + g),
                                _mm256_broadcast_ss(b + p * groups + g));
      for (int r = 0; r < R; ++r) a[r][p] = _mm256_fmadd_ps(w, xv[r], a[r][p]);
    }
  }
  for (int r = 0; r < R; ++r)
    for (int p = 0; p < P; ++p) y[r * O + p] = simd::hsum(a[r][p]);
}

// One row: per group, each output's scale and bias are broadcast once into registers for the group's
// steps (four outputs at a time: their sums, scales and biases and the row fill the registers), which
// leaves five vector operations per eight weights. The same multiply-adds in the same order as above.
template <int P, Codes C>
[[gnu::noinline]] void codes_row(const Matrix& m, const uint32_t* row0, const float* s, const float* b, const float* x,
                                 float* y) {
  const int64_t words = m.words, groups = m.groups;
  const int group = m.f.group;
  __m256 a[P];
  for (int p = 0; p < P; ++p) a[p] = _mm256_setzero_ps();
  for (int64_t g = 0; g < groups; ++g) {
    __m256 sv[P], bv[P];
    for (int p = 0; p < P; ++p) {
      sv[p] = _mm256_broadcast_ss(s + p * groups + g);
      bv[p] = _mm256_broadcast_ss(b + p * groups + g);
    }
    const int64_t k0 = g * group;
    for (int64_t k = k0; k < k0 + group; k += 8) {
      // The next block's codes at the same place: its rows follow these, and a whole block ahead is
      // far enough for them to come from memory in time.
      if ((k & 63) == 0)
        for (int p = 0; p < P; ++p)
          _mm_prefetch(reinterpret_cast<const char*>(row0 + (P + p) * words) + k * (C == Codes::bytes8 ? 8 : 4) / 8,
                       _MM_HINT_T0);
      const __m256 xv = _mm256_loadu_ps(x + k);
      for (int p = 0; p < P; ++p) a[p] = _mm256_fmadd_ps(weights8(codes8<C>(row0 + p * words, k, nullptr), sv[p], bv[p]), xv, a[p]);
    }
  }
  for (int p = 0; p < P; ++p) y[p] = simd::hsum(a[p]);
}

// Up to this many rows decode the codes in registers; more share a decoded panel (faster from three).
constexpr int kCodesRows = 2;

// The outputs of a tile, six at a time (twelve sums, the rows of x and the weights fill the registers).
template <int R, Codes C>
void codes_rows(const Matrix& m, int n, const uint32_t* row0, const float* s, const float* b, const float* x, float* y) {
  constexpr int P = 6;
  static_assert(kTile % P == 0 && R <= kCodesRows);
  int i = 0;
  if constexpr (R == 1) {
    constexpr int Q = 4;
    static_assert(kTile % Q == 0);
    for (; i + Q <= n; i += Q) codes_row<Q, C>(m, row0 + i * m.words, s + i * m.groups, b + i * m.groups, x, y + i);
    for (; i < n; ++i) codes_row<1, C>(m, row0 + i * m.words, s + i * m.groups, b + i * m.groups, x, y + i);
  } else {
    for (; i + P <= n; i += P) codes_block<R, P, C>(m, row0 + i * m.words, s + i * m.groups, b + i * m.groups, x, y + i);
    for (; i < n; ++i) codes_block<R, 1, C>(m, row0 + i * m.words, s + i * m.groups, b + i * m.groups, x, y + i);
  }
}

template <Codes C>
void codes_tile(const Matrix& m, int M, int n, const uint32_t* row0, const float* s, const float* b, const float* x,
                float* y) {
  if (M == 1) return codes_rows<1, C>(m, n, row0, s, b, x, y);
  return codes_rows<2, C>(m, n, row0, s, b, x, y);
}
#endif

}  // namespace
}  // namespace tamsel::mx::quant
