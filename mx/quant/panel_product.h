#pragma once
// Internal to quant_kernels.cpp, which is built once per instruction set (TAMSEL_KERNEL_ISA names
// the path): the float product of more rows over a panel of decoded weights, a chunk of
// K at a time.
#include <cstdint>

#include "mx/quant/code_tiles.h"
#include "mx/quant/register_product.h"

namespace tamsel::mx::quant {
namespace {

#if TAMSEL_SIMD_AVX2
// More rows: a tile's weights over one chunk of K are decoded once into a panel w and every block of
// R rows × P slots reads them from the L1 cache with its slice of x. The panel's vectors are the path's
// widest: L = W/8 outputs to a slot (a register; on AVX-512 two, the first in the low eight lanes), every
// row of x taken into each eight lanes, so each lane does the very multiply-adds of the 256-bit panel (the
// same bits) with 1/L of the instructions and, on AVX-512, the 32 registers for larger blocks. The panel
// is w [slots][kc/8][W]: per step of 8, eight weights of each of a slot's outputs (zero past n); with
// L = 1 that is w [n][kc]. acc [R][kSlots] carries the sums from chunk to chunk.
using PanelVec = simd::Wide;
constexpr int kPerSlot = PanelVec::kLanes / 8;
constexpr int kSlots = kTile / kPerSlot;

int panel_slots(int n) { return (n + kPerSlot - 1) / kPerSlot; }

// R rows × P slots over one chunk (simd::panel_fma at the panel's width).
template <int R, int P>
void panel_block(const float* x, int64_t xs, const float* w, int64_t kc, PanelVec::F* acc) {
  PanelVec::F a[R][P];
  simd::block_load(acc, kSlots, 1, a);
  simd::panel_fma<R, P>(x, xs, w, kc, 0, 8, a);
  simd::block_store(acc, kSlots, 1, a);
}

constexpr int kPanelRows = 4, kPanelOutputs = 3;

// Blocks of fewer rows take more slots, so that each still keeps at least eight sums in flight (two
// multiply-add ports, four cycles each): the most slots (of 6, 4, 3, 2, dividing a tile) whose R·P sums,
// P weights and a row of x fit in the registers (on AVX2: 6, 4, 3, 3 slots for 1 … 4 rows; on AVX-512
// a whole tile's 6 for each).
constexpr int panel_outputs(int R) {
  for (int P : {6, 4, 3, 2})
    if (kSlots % P == 0 && R * P + P + 1 <= PanelVec::kRegisters) return P;
  return 1;
}

template <int R>
void panel_rows(int slots, const float* x, int64_t xs, const float* w, int64_t kc, PanelVec::F* acc) {
  constexpr int P = panel_outputs(R);
  int i = 0;
  for (; i + P <= slots; i += P) panel_block<R, P>(x, xs, w + i * kc * kPerSlot, kc, acc + i);
  for (; i < slots; ++i) panel_block<R, 1>(x, xs, w + i * kc * kPerSlot, kc, acc + i);
}

// The first block of rows decodes the weights as it multiplies: each step's eight weights of P outputs
// are decoded, stored into the panel for the later blocks and taken straight into this block's sums, so
// that the decoding overlaps the multiply-adds instead of running as a pass of its own that waits on the
// codes (the conversions still share ports with the multiply-adds: this block takes about two plain
// blocks' time). The same weights and the same multiply-adds as the panel.
// sb holds each output's scale and bias per group of the chunk, eight copies each, so that the steps read
// them as memory operands and the block's sums keep every register.

template <int R, int P, Codes C>
void decode_block(const Matrix& m, const uint32_t* row0, const __m256 (*sb)[kChunkGroups][2], int64_t k0, int64_t kc,
                  int shift, const float* x, float* w, __m256* acc) {
  const int64_t words = m.words;
  __m256 a[R][P];
  simd::block_load(acc, kTile, 1, a);
  for (int64_t k = 0; k < kc; k += 8) {
    const int64_t g = k >> shift;
    __m256 wv[P];
    for (int p = 0; p < P; ++p) {
      wv[p] = weights8(codes8<C>(row0 + p * words, k0 + k, nullptr), sb[p][g][0], sb[p][g][1]);
      _mm256_store_ps(w + p * kc + k, wv[p]);
    }
    for (int r = 0; r < R; ++r) {
      __m256 xv = _mm256_loadu_ps(x + r * kc + k);
      asm("" : "+x"(xv));
      for (int p = 0; p < P; ++p) a[r][p] = _mm256_fmadd_ps(wv[p], xv, a[r][p]);
    }
  }
  simd::block_store(acc, kTile, 1, a);
}

template <int R, Codes C>
void decode_rows(const Matrix& m, int n, const uint32_t* row0, const float* s, const float* b, int64_t k0, int64_t kc,
                 const float* x, float* w, __m256* acc) {
  const int shift = std::countr_zero(unsigned(m.f.group));  // group sizes are powers of two
  const int64_t g0 = k0 >> shift, groups = (kc + m.f.group - 1) >> shift;
  alignas(32) __m256 sb[kTile][kChunkGroups][2];
  for (int i = 0; i < n; ++i)
    for (int64_t g = 0; g < groups; ++g) {
      sb[i][g][0] = _mm256_set1_ps(s[i * m.groups + g0 + g]);
      sb[i][g][1] = _mm256_set1_ps(b[i * m.groups + g0 + g]);
    }
  int i = 0;
  for (; i + kPanelOutputs <= n; i += kPanelOutputs)
    decode_block<R, kPanelOutputs, C>(m, row0 + i * m.words, sb + i, k0, kc, shift, x, w + i * kc, acc + i);
  for (; i < n; ++i) decode_block<R, 1, C>(m, row0 + i * m.words, sb + i, k0, kc, shift, x, w + i * kc, acc + i);
}

// The weights of n outputs at k in [k0, k0 + kc) into the panel, a group at a time (for codes the first
// block of rows does not decode itself).
template <Codes C>
void decode_slots(const Matrix& m, int n, const uint32_t* row0, const float* s, const float* b, int64_t k0,
                  int64_t kc, float* w) {
  alignas(32) float q[128];
  for (int i = 0; i < panel_slots(n) * kPerSlot; ++i) {
    float* out = w + (i / kPerSlot) * kc * kPerSlot + (i % kPerSlot) * 8;
    if (i >= n) {
      for (int64_t k = 0; k < kc; k += 8) _mm256_store_ps(out + k * kPerSlot, _mm256_setzero_ps());
      continue;
    }
    const uint32_t* row = row0 + i * m.words;
    for (int64_t k = k0; k < k0 + kc; k += m.f.group) {
      const int64_t g = k / m.f.group;
      const __m256 sv = _mm256_set1_ps(s[i * m.groups + g]), bv = _mm256_set1_ps(b[i * m.groups + g]);
      if constexpr (C == Codes::decoded) decode_group(m, row, g, q);
      for (int j = 0; j < m.f.group; j += 8)
        _mm256_store_ps(out + (k - k0 + j) * kPerSlot, weights8(codes8<C>(row, k + j, q + j), sv, bv));
    }
  }
}

#if TAMSEL_SIMD_AVX512
// GCC 12 flags the undefined pass-through operand inside the 512-bit intrinsics as maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// 8-bit codes into the two-output slots: both outputs of a slot at once, sixteen weights a step with the
// same two roundings.
void decode_pairs_bytes8(const Matrix& m, int n, const uint32_t* row0, const float* s, const float* b, int64_t k0,
                         int64_t kc, float* w) {
  static_assert(kPerSlot == 2);
  // Both outputs of a pair at once, sixteen weights a step with the same two roundings; past n the
  // second output's codes are the first's with a scale and bias of zero, which makes the zeros.
  for (int j = 0; j < (n + 1) / 2; ++j) {
    const bool two = 2 * j + 1 < n;
    const uint8_t* ra = reinterpret_cast<const uint8_t*>(row0 + 2 * j * m.words);
    const uint8_t* rb = two ? ra + m.words * 4 : ra;
    const float* sa = s + 2 * j * m.groups;
    const float* ba = b + 2 * j * m.groups;
    float* out = w + j * kc * 2;
    for (int64_t k = k0; k < k0 + kc; k += m.f.group) {
      const int64_t g = k / m.f.group;
      const __m512 sv = _mm512_insertf32x8(_mm512_set1_ps(sa[g]), _mm256_set1_ps(two ? sa[m.groups + g] : 0.0f), 1);
      const __m512 bv = _mm512_insertf32x8(_mm512_set1_ps(ba[g]), _mm256_set1_ps(two ? ba[m.groups + g] : 0.0f), 1);
      for (int i = 0; i < m.f.group; i += 8) {
        const __m128i c = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ra + k + i)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rb + k + i)));
        const __m512 codes = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(c));
        _mm512_store_ps(out + (k - k0 + i) * 2, _mm512_add_ps(_mm512_mul_ps(codes, sv), bv));
      }
    }
  }
}
#pragma GCC diagnostic pop
#endif

// Decodes the weights of n outputs over [k0, k0 + kc) into the panel w; returns the rows of x whose sums
// it also took. On AVX2 codes decoded in registers are decoded by the first block of the M rows of x,
// whose sums in acc it takes too; on AVX-512, whose multiply-adds leave the conversions less room, they
// are decoded in a pass of their own.
template <Codes C>
int panel_decode(const Matrix& m, int n, const uint32_t* row0, const float* s, const float* b, int64_t k0, int64_t kc,
                 [[maybe_unused]] int M, [[maybe_unused]] const float* x, float* w, [[maybe_unused]] PanelVec::F* acc) {
#if TAMSEL_SIMD_AVX512
  if constexpr (C == Codes::bytes8) {
    decode_pairs_bytes8(m, n, row0, s, b, k0, kc, w);
    return 0;
  }
#else
  if constexpr (C != Codes::decoded) {
    switch (std::min(kPanelRows, M)) {
      case 1: decode_rows<1, C>(m, n, row0, s, b, k0, kc, x, w, acc); return 1;
      case 2: decode_rows<2, C>(m, n, row0, s, b, k0, kc, x, w, acc); return 2;
      case 3: decode_rows<3, C>(m, n, row0, s, b, k0, kc, x, w, acc); return 3;
      default: decode_rows<kPanelRows, C>(m, n, row0, s, b, k0, kc, x, w, acc); return kPanelRows;
    }
  }
#endif
  decode_slots<C>(m, n, row0, s, b, k0, kc, w);
  return 0;
}

template <Codes C>
void panel_tile(const Matrix& m, int M, int n, const uint32_t* row0, const float* s, const float* b, const float* x,
                float* y) {
  alignas(64) float w[kTile * kChunk];
  alignas(64) PanelVec::F acc[kStreamRows * kSlots];
  const int slots = panel_slots(n);
  for (int r = 0; r < M; ++r)
    for (int j = 0; j < slots; ++j) acc[r * kSlots + j] = PanelVec::zero();
  for (int64_t k0 = 0; k0 < m.K; k0 += kChunk) {
    const int64_t kc = std::min<int64_t>(kChunk, m.K - k0);
    // x comes packed chunk by chunk: the chunk's rows lie kc apart.
    const float* xc = x + k0 * M;
    const int decoded = panel_decode<C>(m, n, row0, s, b, k0, kc, M, xc, w, acc);
    if (k0 + kc < m.K) prefetch_codes(m, n, row0, k0 + kc, std::min<int64_t>(kChunk, m.K - k0 - kc));
    for (int r0 = decoded; r0 < M; r0 += kPanelRows) {
      const float* xr = xc + r0 * kc;
      PanelVec::F* a = acc + r0 * kSlots;
      switch (std::min(kPanelRows, M - r0)) {
        case 1: panel_rows<1>(slots, xr, kc, w, kc, a); break;
        case 2: panel_rows<2>(slots, xr, kc, w, kc, a); break;
        case 3: panel_rows<3>(slots, xr, kc, w, kc, a); break;
        default: panel_rows<kPanelRows>(slots, xr, kc, w, kc, a); break;
      }
    }
  }
  for (int r = 0; r < M; ++r)
    for (int i = 0; i < n; ++i) y[r * m.O + i] = simd::hsum(PanelVec::eight(acc[r * kSlots + i / kPerSlot], i % kPerSlot));
}
#endif

}  // namespace
}  // namespace tamsel::mx::quant
