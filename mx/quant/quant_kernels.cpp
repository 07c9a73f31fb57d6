// Built once per instruction set (see mx/kernels/isa.h): TAMSEL_KERNEL_ISA names the path.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "mx/core/threads.h"
#include "mx/kernels/simd.h"
#include "mx/quant/quant_kernels.h"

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

// The streamed product computes every y[r, o] the same way whatever the number of rows and wherever
// the row and the output fall in the blocks below: the weights as dequantize rounds them, one
// multiply-add chain over K in eight lanes, and those lanes' sum. A row's result therefore does not
// depend on the rows it shares a call with.
#if TAMSEL_SIMD_AVX2
// Where the 8 codes at a time come from: decoded in registers (8-bit and 4-bit affine codes), or from a
// group decoded beforehand into q.
enum class Codes { decoded, bytes8, nibbles };

template <Codes C>
inline __m256 codes8(const uint32_t* row, int64_t k, const float* q) {
  if constexpr (C == Codes::bytes8) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(row) + k;
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))));
  } else if constexpr (C == Codes::nibbles) {
    const __m256i v = _mm256_srlv_epi32(_mm256_set1_epi32(int(row[k / 8])), _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28));
    return _mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(15)));
  } else {
    return _mm256_load_ps(q);
  }
}

// Eight weights from their codes: scale·code + bias, two roundings like dequantize (a bias of zero
// stands for none).
inline __m256 weights8(__m256 codes, __m256 s, __m256 b) { return _mm256_add_ps(_mm256_mul_ps(codes, s), b); }

// Outputs go in tiles whose scales are read once; the panel path splits K into chunks.
constexpr int kTile = 12;
constexpr int kScaleAhead = 4;  // tiles
constexpr int kChunk = 256;  // a multiple of every group size

// Asks the cache for the codes of n outputs at k in [k0, k0 + kc) (rows a tile apart are too far
// apart for the hardware prefetcher, so a tile's next chunk would otherwise arrive from memory one
// load at a time while the panel decodes).
inline void prefetch_codes(const Matrix& m, int n, const uint32_t* row0, int64_t k0, int64_t kc) {
  const int64_t first = k0 * m.f.bits / 8, end = (k0 + kc) * m.f.bits / 8;
  for (int i = 0; i < n; ++i) {
    const char* row = reinterpret_cast<const char*>(row0 + i * m.words);
    for (int64_t at = first; at < end; at += 64) _mm_prefetch(row + at, _MM_HINT_T0);
  }
}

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
constexpr int kChunkGroups = kChunk / 32;  // the smallest group size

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

// ---------------------------------------------------------------- 8-bit affine codes, integer products
// Products of 8-bit affine codes multiply in integers: each row of x is quantised once per product to
// 16-bit integers q at a power-of-two step a, the least with max|x| ≤ 32767·a (so every q = round(x/a)
// fits, and x/a is exact: |x − a·q| ≤ a/2 < max|x|/32767, about 2⁻¹⁵ of the row's max-abs per element;
// a row below 2⁻¹¹³ keeps the step 2⁻¹²⁷ instead). A code (0…255) times q pairs up in vpmaddwd's int32
// sums with no saturation, and a group's sums stay exact (128·255·32767 < 2³¹); each group's lane sums
// go to float and are scaled by the group's scale into float lanes (8 on AVX2, 16 on AVX-512), and the
// biases enter through each group's exact Σq. So y[r, o] = a·Σ_k (s·c_k + b)·q_k, with float roundings
// only where the group sums are scaled and summed:
//   |y − Σ_k w_k·x_k| ≤ δ·Σ_k |w_k| + (3G + 12)·2⁻²⁴·Σ_k (|s·c_k| + |b|)·(|x_k| + δ)
// against the float64 product of the dequantised weights w_k, with δ = max(max|x|/32767, 2⁻¹²⁸) and G the
// row's groups (at most 2G + 4 roundings in the lanes and their sum, G + 4 in the biases' sum and the last
// add, two in each dequantised weight). Each row's step is its own, and its sums run in the same order
// whatever the rows beside it, so a row's result still does not depend on the rows it shares a call with.
// A non-finite element sends the product to the float kernels, which keep infinities and NaNs.

// x quantised: q chunk by chunk as pack_chunks lays out floats (chunk [k0, k0 + kc) of row r at
// q + k0·M + r·kc), each row's step, and Σq per group [M][groups] (exact in float: |Σq| < 2²⁴).
constexpr int kIntChunk = 256;  // a multiple of every group size

struct IntRows {
  std::vector<int16_t> q;
  std::vector<float> step, qsum;
};

// Quantises the M rows of x; false when an element is not finite (the float product keeps its infinities
// and NaNs).
inline bool quantise_rows(const float* x, int M, int64_t K, int group, IntRows& out) {
  const int64_t groups = K / group;
  out.q.resize(size_t(M) * size_t(K));
  out.step.resize(size_t(M));
  out.qsum.resize(size_t(M) * size_t(groups));
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 inf = _mm256_set1_ps(__builtin_inff());
  for (int r = 0; r < M; ++r) {
    const float* xr = x + int64_t(r) * K;
    __m256 mx = _mm256_setzero_ps(), bad = _mm256_setzero_ps();
    for (int64_t k = 0; k < K; k += 8) {
      const __m256 v = _mm256_and_ps(_mm256_loadu_ps(xr + k), abs_mask);
      mx = _mm256_max_ps(mx, v);
      bad = _mm256_or_ps(bad, _mm256_cmp_ps(v, inf, _CMP_NLT_UQ));  // infinite or NaN
    }
    if (_mm256_movemask_ps(bad)) return false;
    alignas(32) float l[8];
    _mm256_store_ps(l, mx);
    const float m = *std::max_element(l, l + 8);
    // The least e with m ≤ 32767·2^e, found in double, where every candidate is exact.
    int e = -127;
    if (m > 0) {
      std::frexp(double(m) / 32767.0, &e);
      while (double(m) <= std::ldexp(32767.0, e - 1)) --e;
      while (double(m) > std::ldexp(32767.0, e)) ++e;
      e = std::max(e, -127);
    }
    out.step[size_t(r)] = m > 0 ? std::ldexp(1.0f, e) : 0.0f;
    const __m256 inv = _mm256_set1_ps(std::ldexp(1.0f, -e));
    float* qs = out.qsum.data() + int64_t(r) * groups;
    for (int64_t g = 0; g < groups; ++g) {
      const int64_t k0 = g * group;
      __m256i sum = _mm256_setzero_si256();
      for (int64_t k = k0; k < k0 + group; k += 16) {
        // Rounded to nearest (the default rounding mode), then packed in order.
        const __m256i lo = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(xr + k), inv));
        const __m256i hi = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(xr + k + 8), inv));
        sum = _mm256_add_epi32(sum, _mm256_add_epi32(lo, hi));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xd8);
        const int64_t c0 = k / kIntChunk * kIntChunk, kc = std::min<int64_t>(kIntChunk, K - c0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.q.data() + c0 * M + r * kc + (k - c0)), packed);
      }
      alignas(32) int32_t s[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(s), sum);
      qs[g] = float(((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7])));
    }
  }
  return true;
}

// The vectors of the integer product: the path's widest (simd::Wide), 2W codes a step (16 on AVX2, 32 on
// AVX-512: AVX-512BW's vpmaddwd), with W float lanes per sum (the sums' lanes differ between the two
// widths, so their bits do too).
using IntVec = simd::Wide;
constexpr int kIntCodes = 2 * IntVec::kLanes;
#if TAMSEL_SIMD_AVX512
#define TAMSEL_INT_REG "+v"
// 32 registers: R·P sums and as many float sums, P code vectors, a row's vector and a product.
constexpr int kIntRows = 4, kIntOutputs = 3;
constexpr bool kIntSumsInRegisters = true;
constexpr int kIntRowOutputs = 6, kIntPairOutputs = 4;  // codes widened in registers: one row, two rows
#else
#define TAMSEL_INT_REG "+x"
// 16 registers: R·P sums, P code vectors, a row's vector and a product; the float sums stay in the L1 cache.
constexpr int kIntRows = 3, kIntOutputs = 3;
constexpr bool kIntSumsInRegisters = false;
constexpr int kIntRowOutputs = 4, kIntPairOutputs = 2;  // codes widened in registers: one row, two rows
#endif
// A group's int32 sums into float lanes: acc + float(a)·s.
[[gnu::always_inline]] inline IntVec::F int_scaled(IntVec::I a, IntVec::F s, IntVec::F acc) {
  return IntVec::fmadd(IntVec::to_float(a), s, acc);
}
using IntI = IntVec::I;
using IntF = IntVec::F;

// One step of codes: a[r][p] (+)= codes × q, the first step of a group starting the sums. Unrolled in
// full, so that the sums stay in registers.
template <int R, int P, bool First>
[[gnu::always_inline]] inline void int_step(const int16_t* x, const int16_t* w, int64_t kc, int64_t k, IntI (&a)[R][P]) {
  IntI wv[P];
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) {
    wv[p] = IntVec::load16(w + p * kc + k);
    asm("" : TAMSEL_INT_REG(wv[p]));
  }
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    IntI xv = IntVec::loadu16(x + r * kc + k);
    asm("" : TAMSEL_INT_REG(xv));
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
      const IntI t = IntVec::madd16(wv[p], xv);
      a[r][p] = First ? t : IntVec::add_i(a[r][p], t);
      // Integer sums may be reordered: without this GCC adds a group's products as a tree, keeping them
      // all alive and spilling them.
      asm("" : TAMSEL_INT_REG(a[r][p]));
    }
  }
}

// R rows × P outputs over one chunk, groups of Steps steps: per group, the int32 sums of codes × q, then
// into the float lanes acc[r·kTile + p] scaled by sv[p][group] (held in registers over the chunk where
// there are enough). x holds the chunk's rows kc apart, w the chunk's widened codes of P outputs kc apart.
template <int R, int P, int Steps>
[[gnu::noinline]] void int_block(const int16_t* x, const int16_t* w, int64_t kc, const IntF (*sv)[kChunkGroups],
                                 IntF* acc) {
  IntF f[R][P];
  if constexpr (kIntSumsInRegisters) {
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p) f[r][p] = acc[r * kTile + p];
  }
  for (int64_t k0 = 0, g = 0; k0 < kc; k0 += kIntCodes * Steps, ++g) {
    IntI a[R][P];
    int_step<R, P, true>(x, w, kc, k0, a);
#pragma GCC unroll 8
    for (int i = 1; i < Steps; ++i) int_step<R, P, false>(x, w, kc, k0 + kIntCodes * i, a);
    if constexpr (kIntSumsInRegisters) {
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) f[r][p] = int_scaled(a[r][p], sv[p][g], f[r][p]);
    } else {
      // Each float sum is read and written once a group: the scale in a register, the sum the
      // multiply-add's memory operand. Without the barrier GCC holds a few sums in registers and the
      // rest in copies on the stack, storing each twice.
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p) {
        IntF scale = sv[p][g];
        asm("" : TAMSEL_INT_REG(scale));
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) acc[r * kTile + p] = int_scaled(a[r][p], scale, acc[r * kTile + p]);
      }
      asm volatile("" ::: "memory");
    }
  }
  if constexpr (kIntSumsInRegisters) {
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p) acc[r * kTile + p] = f[r][p];
  }
}

template <int R, int Steps>
void int_rows(int n, const int16_t* x, const int16_t* w, int64_t kc, const IntF (*sv)[kChunkGroups], IntF* acc) {
  int i = 0;
  for (; i + kIntOutputs <= n; i += kIntOutputs) int_block<R, kIntOutputs, Steps>(x, w + i * kc, kc, sv + i, acc + i);
  for (; i < n; ++i) int_block<R, 1, Steps>(x, w + i * kc, kc, sv + i, acc + i);
}

template <int Steps, int R = kIntRows>
void int_rows_of(int rows, int n, const int16_t* x, const int16_t* w, int64_t kc, const IntF (*sv)[kChunkGroups],
                 IntF* acc) {
  if constexpr (R > 1) {
    if (rows < R) return int_rows_of<Steps, R - 1>(rows, n, x, w, kc, sv, acc);
  }
  int_rows<R, Steps>(n, x, w, kc, sv, acc);
}

// One or two rows: each output's codes are widened in registers straight into the sums (a panel would
// cost more than the multiply-adds it serves), with the panel's very sums: the same steps, groups and
// float lanes, so a row's bits do not depend on how many rows share its call. row0 is the first output's
// codes, s its scales (the next output's a row further); acc[r·kTile + p] as in the panel.
template <int R, int P, int Steps>
[[gnu::noinline]] void int_codes_block(const Matrix& m, const uint32_t* row0, const float* s, const IntRows& xq, int M,
                                       IntF* acc) {
  const int64_t K = m.K, bytes = m.words * 4, groups = m.groups;
  const uint8_t* codes = reinterpret_cast<const uint8_t*>(row0);
  IntF f[R][P];
  for (int r = 0; r < R; ++r)
    for (int p = 0; p < P; ++p) f[r][p] = IntVec::zero();
  for (int64_t c0 = 0; c0 < K; c0 += kIntChunk) {
    const int64_t kc = std::min<int64_t>(kIntChunk, K - c0);
    const int16_t* xc = xq.q.data() + c0 * M;
    for (int64_t k0 = 0; k0 < kc; k0 += kIntCodes * Steps) {
      const int64_t g = (c0 + k0) / (kIntCodes * Steps);
      IntI a[R][P];
#pragma GCC unroll 8
      for (int i = 0; i < Steps; ++i) {
        const int64_t k = k0 + kIntCodes * i;
        // The next block's codes at the same place: its rows follow these, a block ahead is far enough.
        if (((c0 + k) & 63) == 0)
          for (int p = 0; p < P; ++p) _mm_prefetch(reinterpret_cast<const char*>(codes + (P + p) * bytes + c0 + k), _MM_HINT_T0);
        IntI xv[R];
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) xv[r] = IntVec::loadu16(xc + r * kc + k);
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) {
          const IntI cv = IntVec::widen_u8(codes + p * bytes + c0 + k);
#pragma GCC unroll 4
          for (int r = 0; r < R; ++r) {
            const IntI t = IntVec::madd16(cv, xv[r]);
            a[r][p] = i == 0 ? t : IntVec::add_i(a[r][p], t);
            asm("" : TAMSEL_INT_REG(a[r][p]));
          }
        }
      }
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p) {
        const IntF sv = IntVec::set1(s[p * groups + g]);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) f[r][p] = int_scaled(a[r][p], sv, f[r][p]);
      }
    }
  }
  for (int r = 0; r < R; ++r)
    for (int p = 0; p < P; ++p) acc[r * kTile + p] = f[r][p];
}

template <int R, int Steps>
void int_codes_rows(const Matrix& m, int n, const uint32_t* row0, const float* s, const IntRows& xq, IntF* acc) {
  constexpr int P = R == 1 ? kIntRowOutputs : kIntPairOutputs;
  static_assert(kTile % P == 0);
  int i = 0;
  for (; i + P <= n; i += P) int_codes_block<R, P, Steps>(m, row0 + i * m.words, s + i * m.groups, xq, R, acc + i);
  for (; i < n; ++i) int_codes_block<R, 1, Steps>(m, row0 + i * m.words, s + i * m.groups, xq, R, acc + i);
}

// The biases' part of a tile, out[r·16 + i] = Σ_g b[i, g]·Σq[r, g] in g's order for each (row, output):
// sixteen outputs a vector pair and four rows at a time, so that the chains run side by side. bt holds
// the biases [groups][16], zero past n.
void int_biases(int M, int64_t groups, const float* bt, const float* qsum, float* out) {
  int r = 0;
  const auto rows = [&]<int R>() {
    __m256 a[R][2];
    for (int j = 0; j < R; ++j) a[j][0] = a[j][1] = _mm256_setzero_ps();
    for (int64_t g = 0; g < groups; ++g) {
      const __m256 b0 = _mm256_load_ps(bt + g * 16), b1 = _mm256_load_ps(bt + g * 16 + 8);
      for (int j = 0; j < R; ++j) {
        const __m256 q = _mm256_broadcast_ss(qsum + (r + j) * groups + g);
        a[j][0] = _mm256_fmadd_ps(b0, q, a[j][0]);
        a[j][1] = _mm256_fmadd_ps(b1, q, a[j][1]);
      }
    }
    for (int j = 0; j < R; ++j) {
      _mm256_store_ps(out + (r + j) * 16, a[j][0]);
      _mm256_store_ps(out + (r + j) * 16 + 8, a[j][1]);
    }
  };
  for (; r + 4 <= M; r += 4) rows.template operator()<4>();
  for (; r < M; ++r) rows.template operator()<1>();
}

// v [n][G] (a tile's scales or biases) as [G][16], zero past n (n ≤ 16). Element by element, the
// transposition cost more than a one-row tile's products.
void by_group(const float* v, int n, int64_t G, float* out) {
  // W groups of W outputs at a time, one transposition each.
  constexpr int W = simd::Wide::kLanes;
  int64_t g0 = 0;
  for (; g0 + W <= G; g0 += W)
    for (int part = 0; part < 16 / W; ++part)
      simd::Wide::transpose_block(v + W * part * G + g0, G, std::clamp(n - W * part, 0, W), out + g0 * 16 + W * part, 16);
  for (int64_t g = g0; g < G; ++g)
    for (int i = 0; i < 16; ++i) out[g * 16 + i] = i < n ? v[i * G + g] : 0.0f;
}

// The biases' part of every row's sums, [M][16]: the tile's biases b [n][G] through int_biases with each
// (row, group)'s Σq (qsum [M][G]). In this thread's scratch, kept until its next call.
const float* tile_biases(const float* b, int n, int64_t G, int M, const float* qsum) {
  thread_local std::vector<float> scratch;
  const size_t need = size_t(G) * 16 + size_t(M) * 16 + 16;
  if (scratch.size() < need) scratch.resize(need);
  float* const bt = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(scratch.data()) + 31) & ~uintptr_t(31));
  float* const bias = bt + G * 16;
  by_group(b, n, G, bt);
  int_biases(M, G, bt, qsum, bias);
  return bias;
}

// The tile's n outputs for every row: per chunk the codes are widened once to 16 bits into w and every
// block of rows reads them from the L1 cache.
template <int Steps>
void int_tile(const Matrix& m, int M, int n, const uint32_t* row0, const float* s, const float* b, const IntRows& xq,
              float* y) {
  alignas(64) int16_t w[kTile * kIntChunk];
  alignas(64) IntF acc[kStreamRows * kTile];
  alignas(64) IntF sv[kTile][kChunkGroups];
  const int group = m.f.group;
  if (M <= 2) {
    if (M == 1)
      int_codes_rows<1, Steps>(m, n, row0, s, xq, acc);
    else
      int_codes_rows<2, Steps>(m, n, row0, s, xq, acc);
  } else {
    for (int r = 0; r < M; ++r)
      for (int i = 0; i < n; ++i) acc[r * kTile + i] = IntVec::zero();
  }
  for (int64_t k0 = 0; k0 < m.K && M > 2; k0 += kIntChunk) {
    const int64_t kc = std::min<int64_t>(kIntChunk, m.K - k0);
    const int64_t g0 = k0 / group, groups = kc / group;
    for (int i = 0; i < n; ++i) {
      const uint8_t* codes = reinterpret_cast<const uint8_t*>(row0 + i * m.words) + k0;
      for (int64_t k = 0; k < kc; k += 16)
        _mm256_store_si256(reinterpret_cast<__m256i*>(w + i * kc + k),
                           _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + k))));
      for (int64_t g = 0; g < groups; ++g) sv[i][g] = IntVec::set1(s[i * m.groups + g0 + g]);
    }
    if (k0 + kc < m.K) prefetch_codes(m, n, row0, k0 + kc, std::min<int64_t>(kIntChunk, m.K - k0 - kc));
    const int16_t* xc = xq.q.data() + k0 * M;
    for (int r0 = 0; r0 < M; r0 += kIntRows)
      int_rows_of<Steps>(std::min(kIntRows, M - r0), n, xc + r0 * kc, w, kc, sv, acc + r0 * kTile);
  }
  const float* const bias = tile_biases(b, n, m.groups, M, xq.qsum.data());
  // The lane sums eight outputs at a time (one by one they would cost about as much as a few rows'
  // multiply-adds), then the biases and the row's step.
  alignas(32) float out[16];
  for (int r = 0; r < M; ++r) {
    const __m256 step = _mm256_set1_ps(xq.step[size_t(r)]);
    for (int i0 = 0; i0 < n; i0 += 8) {
      __m256 v[8];
      const int c = std::min(8, n - i0);
      for (int j = 0; j < c; ++j) v[j] = IntVec::lanes8(acc[r * kTile + i0 + j]);
      const __m256 sums = _mm256_add_ps(simd::hsum8(v, c), _mm256_load_ps(bias + r * 16 + i0));
      _mm256_store_ps(out + i0, _mm256_mul_ps(step, sums));
    }
    std::copy_n(out, n, y + r * m.O);
  }
}

[[maybe_unused]] void int_tile_of(const Matrix& m, int M, int n, const uint32_t* row0, const float* s, const float* b, const IntRows& xq,
                 float* y) {
  switch (m.f.group) {
    case 32: return int_tile<32 / kIntCodes>(m, M, n, row0, s, b, xq, y);
    case 64: return int_tile<64 / kIntCodes>(m, M, n, row0, s, b, xq, y);
    default: return int_tile<128 / kIntCodes>(m, M, n, row0, s, b, xq, y);
  }
}

// Runs tile(n, row0, s, b, y + o0) over the matrix's tiles of kTile outputs on the pool, `grain` tiles
// at least a worker: s and b hold the tile's scales and biases in float32 (this thread's scratch, kept
// from call to call: a product's chunks are a few microseconds each, and two allocations per chunk
// cost as much as a tile). With prefetch_next, the next tile's first codes are asked for ahead.
template <typename Tile>
void for_each_tile(const Matrix& m, int64_t grain, bool prefetch_next, float* y, const Tile& tile) {
  const int64_t tiles = (m.O + kTile - 1) / kTile;
  parallel_for(tiles, grain, [&](int64_t lo, int64_t hi) {
    thread_local std::vector<float> scratch;
    const size_t each = size_t(kTile * m.groups);
    if (scratch.size() < 2 * each) scratch.resize(2 * each);
    float* const s = scratch.data();
    float* const b = s + each;
    if (!m.has_biases) std::fill_n(b, each, 0.0f);
    if (lo < hi) m.prefetch_rows(lo * kTile, kScaleAhead * kTile);
    for (int64_t t = lo; t < hi; ++t) {
      const int64_t o0 = t * kTile;
      const int n = int(std::min<int64_t>(kTile, m.O - o0));
      m.rows(o0, n, s, b);
      // Those of the tiles a few ahead: a one-row tile takes about a microsecond, less than memory
      // takes to answer for lines asked for just one tile ahead.
      if (t + kScaleAhead < hi) m.prefetch_rows(o0 + kScaleAhead * kTile, kTile);
      const uint32_t* row0 = m.w + o0 * m.words;
      if (prefetch_next && t + 1 < hi)
        prefetch_codes(m, int(std::min<int64_t>(kTile, m.O - o0 - kTile)), row0 + kTile * m.words, 0,
                       std::min<int64_t>(kChunk, m.K));
      tile(n, row0, s, b, y + o0);
    }
  });
}

// ---------------------------------------------------------------- 8-bit affine codes, VNNI products
// With VNNI the codes multiply as they are stored: vpdpbusd takes groups of four unsigned codes against
// four signed bytes of x into int32 lanes, with no widening and no saturation (a lane's four products stay
// below 4·255·127). The avx512bf16 path runs it in 512-bit vectors (AVX512-VNNI), the avx2 path in 256-bit
// ones where the CPU has AVX-VNNI (VEX vpdpbusd: only the functions marked TAMSEL_BYTE_TARGET carry that
// target, the path's copy is built for AVX2, and stream_product reaches them only where the CPU has it).
// One code serves both widths (simd::Wide), with every rounding the same lane for lane. x is quantised
// once per product to int8 per row and per weight group: row r takes a unit 2^E (E the exponent of
// max|x_r|, kept within [−100, 126] so that the unit, its inverse and every step below stay normal
// floats), and group g the step s_g = 2^E·s'_g, s'_g = max(fl(fl(m_g·2^−E)/127), 2⁻¹²⁶) with
// m_g = max|x_g|, and q = round(x·2^−E/s') (|q| ≤ 127). So an outlier costs only its own group its
// precision, and
//   |x_k − s_g·q_k| ≤ e_g = s_g·(1/2 + 2⁻¹⁵)   (s_g ≤ max(m_g/127·(1 + 2⁻²²), 2^(E−126)))
// (the ½ of the rounding to an integer, the rest that of x·2^−E·fl(1/s')). Each (row, output, group)'s
// sum of codes × q is exact in int32 (|Σ| ≤ 128·255·127 < 2²⁴, so exact in float too) and enters the
// row and output's one float sum by one fused multiply-add with the (row, output, group) product
// fl(s_w·s'_g), group after group; the biases enter through each (row, group)'s fl(s'_g·Σq); the biases'
// sum is added and the result scaled by 2^E. Against the float64 product of the dequantised weights w_k
// (s_w·c_k + b, rounded):
//   |y − Σ_k w_k·x_k| ≤ Σ_g e_g·Σ_{k∈g}|w_k| + (G + 10)·2⁻²⁴·Σ_k (|s_w·c_k| + |b|)(|x_k| + e_g)
//                       + 2^E·(2¹⁶·K + Σ_g|b_g|)·2⁻¹⁵⁰ + 2⁻¹⁵⁰
// with G groups (G + 2 roundings reach a code's term: its scale, the groups' chain, the biases' add;
// G + 2 a bias's; two each dequantised weight); the last two terms are what roundings below the normal
// range (in the row's unit, then in y) may add. Each row's unit and steps are its own and every
// (row, output) sum runs through the same groups in the same order whatever the rows and outputs beside
// it and whichever form below computes it, so a row gets the same bits alone as in any call. A
// non-finite element sends the product to the float kernels.
#if TAMSEL_SIMD_AVX512BF16
#define TAMSEL_BYTE_PRODUCT 1
#define TAMSEL_BYTE_TARGET
#elif !TAMSEL_SIMD_AVX512
#define TAMSEL_BYTE_PRODUCT 1
#define TAMSEL_BYTE_TARGET gnu::target("avxvnni")
#endif

#if TAMSEL_BYTE_PRODUCT
// GCC 12 flags the undefined pass-through operand inside the 512-bit intrinsics as maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
using ByteVec = simd::Wide;
constexpr int kByteLanes = ByteVec::kLanes;
static_assert(kTile <= 16);

// From this many rows on, a product takes the form with rows in lanes (fewer would leave most lanes empty).
constexpr int kByteLaneRows = 4;

// x quantised: q [M][K], each (row, group)'s s'_g and s'_g·Σq [M][groups], each row's unit 2^E. From
// kByteLaneRows rows on also the rows in lanes: xt [blocks][K/4][W] holds bytes 4k … 4k + 3 of rows
// Wj … Wj + W − 1 (zero past M), stept and qsumt [blocks][groups][W] their steps and s'_g·Σq.
struct ByteRows {
  std::vector<int8_t> q;
  std::vector<float> step, qsum, unit;
  std::vector<int32_t> xt;
  std::vector<float> stept, qsumt;
};

// Quantises the M rows of x; false when an element is not finite.
inline bool quantise_bytes(const float* x, int M, int64_t K, int group, ByteRows& out) {
  using V = ByteVec;
  constexpr int W = kByteLanes;
  const int64_t groups = K / group;
  out.q.resize(size_t(M) * size_t(K));
  out.step.resize(size_t(M) * size_t(groups));
  out.qsum.resize(size_t(M) * size_t(groups));
  out.unit.resize(size_t(M));
  thread_local std::vector<float> maxima;
  maxima.resize(size_t(groups));
  for (int r = 0; r < M; ++r) {
    const float* xr = x + int64_t(r) * K;
    V::Mask bad = V::none();
    float row_max = 0;
    for (int64_t g = 0; g < groups; ++g) {
      V::F mx = V::zero();
      for (int64_t k = g * group; k < (g + 1) * group; k += W) {
        const V::F v = V::abs(V::loadu(xr + k));
        bad = V::or_not_finite(bad, v);
        mx = V::max(mx, v);
      }
      maxima[size_t(g)] = V::max_lanes(mx);
      row_max = std::max(row_max, maxima[size_t(g)]);
    }
    if (V::any(bad)) return false;
    int e = 0;
    if (row_max > 0) {
      std::frexp(row_max, &e);
      e = std::clamp(e, -100, 126);
    }
    const V::F down = V::set1(std::ldexp(1.0f, -e));
    out.unit[size_t(r)] = std::ldexp(1.0f, e);
    int8_t* qr = out.q.data() + int64_t(r) * K;
    float* steps = out.step.data() + int64_t(r) * groups;
    float* sums = out.qsum.data() + int64_t(r) * groups;
    for (int64_t g = 0; g < groups; ++g) {
      const float step = std::max(maxima[size_t(g)] * std::ldexp(1.0f, -e) / 127.0f, 0x1p-126f);
      const V::F inv = V::set1(1.0f / step);
      V::I sum = V::zero_i();
      for (int64_t k = g * group; k < (g + 1) * group; k += W) {
        // Rounded to nearest; |q| ≤ 127, so the saturating narrowing keeps it.
        const V::I q = V::round_i(V::mul(V::mul(V::loadu(xr + k), down), inv));
        sum = V::add_i(sum, q);
        V::store_i8(qr + k, q);
      }
      steps[g] = step;
      sums[g] = step * float(V::sum_i(sum));
    }
  }
  if (M >= kByteLaneRows) {
    const int blocks = (M + W - 1) / W;
    const int64_t quads = K / 4;
    out.xt.resize(size_t(blocks) * size_t(quads) * W);
    out.stept.assign(size_t(blocks) * size_t(groups) * W, 0.0f);
    out.qsumt.assign(size_t(blocks) * size_t(groups) * W, 0.0f);
    for (int j = 0; j < blocks; ++j) {
      const int rows = std::min(W, M - W * j);
      const int8_t* base = out.q.data() + int64_t(W * j) * K;
      int32_t* xt = out.xt.data() + int64_t(j) * quads * W;
      // W quads of the block's rows at a time, transposed as 32-bit elements; the quads past the last
      // whole W (K is a multiple of 32, not always of 4W) one by one.
      int64_t k = 0;
      for (; k + W <= quads; k += W)
        V::transpose_block(reinterpret_cast<const float*>(base + 4 * k), quads, rows, reinterpret_cast<float*>(xt + k * W), W);
      for (; k < quads; ++k)
        for (int i = 0; i < W; ++i) {
          int32_t four = 0;
          if (i < rows) std::memcpy(&four, base + int64_t(i) * K + 4 * k, 4);
          xt[k * W + i] = four;
        }
      float* st = out.stept.data() + int64_t(j) * groups * W;
      float* qt = out.qsumt.data() + int64_t(j) * groups * W;
      for (int r = 0; r < rows; ++r) {
        const size_t at = size_t(W * j + r) * size_t(groups);
        for (int64_t g = 0; g < groups; ++g) {
          st[g * W + r] = out.step[at + size_t(g)];
          qt[g * W + r] = out.qsum[at + size_t(g)];
        }
      }
    }
  }
  return true;
}

// The exact int32 sums of one group of codes against x in W lanes (4W bytes an instruction; a group of 32
// in 512-bit vectors leaves the upper half zero).
template <int Group>
[[TAMSEL_BYTE_TARGET, gnu::always_inline]] inline ByteVec::I group_dot(const uint8_t* codes, const int8_t* x) {
  constexpr int step = std::min(Group, 4 * kByteLanes);
  ByteVec::I t = ByteVec::zero_i();
#pragma GCC unroll 4
  for (int k = 0; k < Group; k += step)
    t = ByteVec::dpbusd(t, ByteVec::loadb<step>(codes + k), ByteVec::loadb<step>(x + k));
  return t;
}

// Few rows, one at a time: per group, vpdpbusd over each output's codes as stored, the lanes summed into
// vectors of W of the tile's outputs, then one multiply-add by the group's scales st [G][16] times the
// row's step. f [M][16] gets each row's sums. With prefetch (one pass over the codes from memory) the next
// tile's codes at the same place are asked for on the first row.
template <int Group>
[[TAMSEL_BYTE_TARGET]] void byte_rows(int M, int n, const uint8_t* codes, int64_t bytes, const ByteRows& xq, int64_t K,
                                      int64_t G, const float* st, bool prefetch, float* f) {
  using V = ByteVec;
  constexpr int W = kByteLanes, H = 16 / W;  // vectors of outputs
  for (int r = 0; r < M; ++r) {
    const int8_t* xr = xq.q.data() + int64_t(r) * K;
    const float* steps = xq.step.data() + int64_t(r) * G;
    V::F acc[H];
    for (int h = 0; h < H; ++h) acc[h] = V::zero();
    for (int64_t g = 0; g < G; ++g) {
      const int64_t k = g * Group;
      const V::F step = V::set1(steps[g]);
#pragma GCC unroll 2
      for (int h = 0; h < H; ++h) {
        if (W * h >= n) break;
        V::I t[W];
#pragma GCC unroll 16
        for (int p = 0; p < W; ++p)
          t[p] = W * h + p < n ? group_dot<Group>(codes + (W * h + p) * bytes + k, xr + k) : V::zero_i();
        const V::F scale = V::mul(V::load(st + g * 16 + W * h), step);
        acc[h] = V::fmadd(V::to_float(V::lane_sums(t)), scale, acc[h]);
      }
      if (prefetch && r == 0) {
#pragma GCC unroll 16
        for (int p = 0; p < kTile; ++p)
          for (int c = 0; c < Group; c += 64)
            _mm_prefetch(reinterpret_cast<const char*>(codes + (kTile + p) * bytes + k + c), _MM_HINT_T0);
      }
    }
    for (int h = 0; h < H; ++h) V::store(f + r * 16 + W * h, acc[h]);
  }
}

// The lanes form keeps P·J int32 sums, J rows' vectors and a broadcast in registers: twelve outputs at a
// time where they fit, else six, over as many blocks of rows as fit with six.
constexpr int lane_outputs_for(int J) { return 12 * J + J + 1 <= ByteVec::kRegisters ? 12 : 6; }
constexpr int kLaneBlocks = (ByteVec::kRegisters - 1) / 7;

// More rows, W to a register: per four codes of P outputs, each output's four bytes broadcast against J
// blocks of rows in lanes (xq.xt's blocks j0 … j0 + J − 1), the group's int32 sums kept in registers, then
// one multiply-add a group by the output's scale times the rows' steps (xq.stept). s is the first output's
// scales (the next output's G further); output p's block j of sums goes to f + (j·kTile + p)·W.
template <int J, int P, int Group>
[[TAMSEL_BYTE_TARGET, gnu::noinline]] void byte_lanes(const uint8_t* codes, int64_t bytes, const ByteRows& xq, int j0,
                                                      int64_t quads, int64_t G, const float* s, float* f) {
  using V = ByteVec;
  constexpr int W = kByteLanes;
  static_assert(P * J + J + 1 <= V::kRegisters);
  constexpr int Q = Group / 4;
  const int32_t* xt = xq.xt.data() + int64_t(j0) * quads * W;
  const float* stept = xq.stept.data() + int64_t(j0) * G * W;
  for (int64_t g = 0; g < G; ++g) {
    V::I a[P][J];
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 4
      for (int j = 0; j < J; ++j) a[p][j] = V::zero_i();
#pragma GCC unroll 32
    for (int q = 0; q < Q; ++q) {
      const int64_t kq = g * Q + q;
      V::I xv[J];
#pragma GCC unroll 4
      for (int j = 0; j < J; ++j) xv[j] = V::loadu_i(xt + (j * quads + kq) * W);
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p) {
        int32_t four;
        std::memcpy(&four, codes + p * bytes + 4 * kq, 4);
        const V::I w = V::set1_i(four);
#pragma GCC unroll 4
        for (int j = 0; j < J; ++j) a[p][j] = V::dpbusd(a[p][j], w, xv[j]);
      }
    }
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 4
      for (int j = 0; j < J; ++j) {
        float* fp = f + (j * kTile + p) * W;
        const V::F scale = V::mul(V::set1(s[p * G + g]), V::loadu(stept + (j * G + g) * W));
        const V::F before = g == 0 ? V::zero() : V::load(fp);
        V::store(fp, V::fmadd(V::to_float(a[p][j]), scale, before));
      }
  }
}

// The tile's outputs over J blocks of rows from j0 (J below the most that fit: the blocks left), P at a
// time, the rest one by one. f [blocks][kTile][W].
template <int J, int Group>
[[TAMSEL_BYTE_TARGET]] void byte_lanes_of(int left, int n, const uint8_t* codes, int64_t bytes, const ByteRows& xq,
                                          int j0, int64_t quads, int64_t G, const float* s, float* f) {
  if constexpr (J > 1) {
    if (left < J) return byte_lanes_of<J - 1, Group>(left, n, codes, bytes, xq, j0, quads, G, s, f);
  }
  constexpr int P = lane_outputs_for(J);
  static_assert(kTile % P == 0);
  int i = 0;
  float* const fj = f + j0 * kTile * kByteLanes;
  for (; i + P <= n; i += P) byte_lanes<J, P, Group>(codes + i * bytes, bytes, xq, j0, quads, G, s + i * G, fj + i * kByteLanes);
  for (; i < n; ++i) byte_lanes<J, 1, Group>(codes + i * bytes, bytes, xq, j0, quads, G, s + i * G, fj + i * kByteLanes);
}

// The lanes form's results into y: per block of rows, each output's biases' part Σ_g b_g·(s'_g·Σq) in the
// rows' lanes (the chain int_biases runs for a row, so the same bits; the outputs' chains side by side),
// added to its sums and scaled by the rows' units, then turned into rows. f [blocks][kTile][W]; b [n][G]
// (room for kTile outputs: past n its values are taken into lanes no row keeps).
void byte_lane_outputs(const Matrix& m, int M, int n, const float* b, const ByteRows& xq, const float* f, float* y) {
  using V = ByteVec;
  constexpr int W = kByteLanes, H = 16 / W;
  const int64_t G = m.groups;
  const int blocks = (M + W - 1) / W;
  for (int j = 0; j < blocks; ++j) {
    const float* qt = xq.qsumt.data() + int64_t(j) * G * W;
    // v[h][c]: output W·h + c (zero past n), a block of rows in its lanes.
    V::F v[H][W];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) v[i / W][i % W] = V::zero();
    for (int64_t g = 0; g < G; ++g) {
      const V::F q = V::loadu(qt + g * W);
#pragma GCC unroll 12
      for (int i = 0; i < kTile; ++i) v[i / W][i % W] = V::fmadd(V::set1(b[i * G + g]), q, v[i / W][i % W]);
    }
    const int rows = std::min(W, M - W * j);
    const V::F unit = V::load_first(xq.unit.data() + W * j, rows);
#pragma GCC unroll 12
    for (int i = 0; i < kTile; ++i) {
      V::F& e = v[i / W][i % W];
      e = i < n ? V::mul(unit, V::add(V::load(f + (j * kTile + i) * W), e)) : V::zero();
    }
    for (int h = 0; h < H; ++h) V::transpose(v[h]);
    for (int lane = 0; lane < rows; ++lane) {
      float* yr = y + int64_t(W * j + lane) * m.O;
      for (int h = 0; h < H && W * h < n; ++h) V::store_first(yr + W * h, v[h][lane], n - W * h);
    }
  }
}

// The tile's n outputs for every row. Either form sums each (row, output, group) exactly in int32 and adds
// it, scaled, to one float sum per (row, output) group after group, so that a row gets the same bits
// whichever form its call takes and whatever rows share it.
template <int Group>
[[TAMSEL_BYTE_TARGET]] void byte_tile(const Matrix& m, int M, int n, const uint32_t* row0, const float* s,
                                      const float* b, const ByteRows& xq, float* y) {
  const int64_t G = m.groups, K = m.K, bytes = m.words * 4;
  const uint8_t* codes = reinterpret_cast<const uint8_t*>(row0);
  thread_local std::vector<float> scratch;
  const int blocks = (M + kByteLanes - 1) / kByteLanes;
  const size_t sums = size_t(std::max<int64_t>(int64_t(M) * 16, int64_t(kTile) * blocks * kByteLanes));
  if (scratch.size() < size_t(G) * 16 + sums + 16) scratch.resize(size_t(G) * 16 + sums + 16);
  float* const f = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(scratch.data()) + 63) & ~uintptr_t(63));
  float* const st = f + sums;  // the rows form's scales [G][16], zero past n
  if (M >= kByteLaneRows) {
    const int64_t quads = K / 4;
    for (int j0 = 0; j0 < blocks; j0 += kLaneBlocks)
      byte_lanes_of<kLaneBlocks, Group>(blocks - j0, n, codes, bytes, xq, j0, quads, G, s, f);
    byte_lane_outputs(m, M, n, b, xq, f, y);
    return;
  }
  by_group(s, n, G, st);
  byte_rows<Group>(M, n, codes, bytes, xq, K, G, st, M <= 2, f);
  const float* const bias = tile_biases(b, n, G, M, xq.qsum.data());
  for (int r = 0; r < M; ++r) {
    const float unit = xq.unit[size_t(r)];
    float* yr = y + r * m.O;
    for (int i = 0; i < n; ++i) yr[i] = unit * (f[r * 16 + i] + bias[r * 16 + i]);
  }
}
#pragma GCC diagnostic pop

void byte_tile_of(const Matrix& m, int M, int n, const uint32_t* row0, const float* s, const float* b,
                  const ByteRows& xq, float* y) {
  switch (m.f.group) {
    case 32: return byte_tile<32>(m, M, n, row0, s, b, xq, y);
    case 64: return byte_tile<64>(m, M, n, row0, s, b, xq, y);
    default: return byte_tile<128>(m, M, n, row0, s, b, xq, y);
  }
}
#endif
#undef TAMSEL_BYTE_TARGET
#endif

}  // namespace

template <>
void dequantize_rows<kernels::Isa::TAMSEL_KERNEL_ISA>(const Matrix& m, int64_t o0, int64_t o1, float* out) {
  parallel_for(o1 - o0, std::max<int64_t>(1, 16384 / std::max<int64_t>(m.K, 1)), [&](int64_t lo, int64_t hi) {
    alignas(32) float q[128];
    std::vector<float> srow(size_t(m.groups)), brow(size_t(m.groups));
    for (int64_t i = lo; i < hi; ++i) dequantize_row(m, o0 + i, srow.data(), brow.data(), q, out + i * m.K);
  });
}

template <>
void stream_product<kernels::Isa::TAMSEL_KERNEL_ISA>(const Matrix& m, const float* x, int M, float* y,
                                                     [[maybe_unused]] bool avx_vnni) {
#if TAMSEL_SIMD_AVX2
  const bool bytes8 = m.f.mode == QuantizationMode::affine && m.f.bits == 8;
  const bool nibbles = m.f.mode == QuantizationMode::affine && m.f.bits == 4;
  // 8-bit affine codes multiply in integers (for every row count, so that a row's sums never depend on
  // the rows beside it); a row that is not finite sends the product to the float kernels.
#if TAMSEL_SIMD_AVX512BF16
  const bool byte_products = true;
#elif TAMSEL_BYTE_PRODUCT
  const bool byte_products = avx_vnni && kernels::cpu_has_avx_vnni();
#endif
#if TAMSEL_BYTE_PRODUCT
  if (bytes8 && byte_products) {
    thread_local ByteRows quantised;
    ByteRows& xq = quantised;  // this thread's, also inside the workers
    if (quantise_bytes(x, M, m.K, m.f.group, xq)) {
      for_each_tile(m, std::max<int64_t>(1, 65536 / (std::max<int64_t>(m.K, 1) * kTile * 2)), true, y,
                    [&](int n, const uint32_t* row0, const float* s, const float* b, float* yt) {
                      byte_tile_of(m, M, n, row0, s, b, xq, yt);
                    });
      return;
    }
  }
#endif
#if !TAMSEL_SIMD_AVX512BF16
  thread_local IntRows quantised;
  IntRows& xq = quantised;  // this thread's, also inside the workers
  if (bytes8 && quantise_rows(x, M, m.K, m.f.group, xq)) {
    for_each_tile(m, std::max<int64_t>(1, 65536 / (std::max<int64_t>(m.K, 1) * kTile * 2)), true, y,
                  [&](int n, const uint32_t* row0, const float* s, const float* b, float* yt) {
                    int_tile_of(m, M, n, row0, s, b, xq, yt);
                  });
    return;
  }
#endif
  const bool in_registers = M <= kCodesRows && (bytes8 || nibbles);
  const int64_t grain = std::max<int64_t>(1, 65536 / (std::max<int64_t>(m.K, 1) * kTile * (in_registers ? 1 : 2)));
  // The panel reads x a chunk of K at a time, packed chunk by chunk.
  std::vector<float> packed;
  if (!in_registers) {
    packed.resize(size_t(M) * size_t(m.K));
    simd::pack_chunks(x, M, m.K, m.K, kChunk, packed.data());
    x = packed.data();
  }
  // The panel prefetches each next chunk itself; the next tile's first one is asked for ahead.
  for_each_tile(m, grain, !in_registers, y,
                [&](int n, const uint32_t* row0, const float* s, const float* b, float* yt) {
                  if (in_registers && bytes8) codes_tile<Codes::bytes8>(m, M, n, row0, s, b, x, yt);
                  else if (in_registers) codes_tile<Codes::nibbles>(m, M, n, row0, s, b, x, yt);
                  else if (bytes8) panel_tile<Codes::bytes8>(m, M, n, row0, s, b, x, yt);
                  else if (nibbles) panel_tile<Codes::nibbles>(m, M, n, row0, s, b, x, yt);
                  else panel_tile<Codes::decoded>(m, M, n, row0, s, b, x, yt);
                });
#else
  parallel_for(m.O, std::max<int64_t>(8, 32768 / std::max<int64_t>(m.K, 1)), [&](int64_t lo, int64_t hi) {
    alignas(32) float q[128];
    std::vector<float> s(size_t(m.groups)), b(size_t(m.groups)), w(size_t(m.K));
    for (int64_t o = lo; o < hi; ++o) {
      dequantize_row(m, o, s.data(), b.data(), q, w.data());
      for (int r = 0; r < M; ++r) {
        const float* p = x + r * m.K;
        float acc = 0;
        for (int64_t k = 0; k < m.K; ++k) acc += w[size_t(k)] * p[k];
        y[r * m.O + o] = acc;
      }
    }
  });
#endif
}

}  // namespace tamsel::mx::quant
