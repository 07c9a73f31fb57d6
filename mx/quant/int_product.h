#pragma once
// Internal to quant_kernels.cpp, which is built once per instruction set (TAMSEL_KERNEL_ISA names
// the path): the products of 8-bit affine codes in 16-bit integers (vpmaddwd).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mx/quant/code_tiles.h"

namespace tamsel::mx::quant {
namespace {

#if TAMSEL_SIMD_AVX2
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
// into the float lanes acc[r·kTile + p] scaled by s[p·gs + group], broadcast as it is read (held in
// registers over the chunk where there are enough). x holds the chunk's rows kc apart, w the chunk's widened codes of P outputs kc apart.
template <int R, int P, int Steps>
[[gnu::noinline]] void int_block(const int16_t* x, const int16_t* w, int64_t kc, const float* s, int64_t gs,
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
        for (int p = 0; p < P; ++p) f[r][p] = int_scaled(a[r][p], IntVec::set1(s[p * gs + g]), f[r][p]);
    } else {
      // Each float sum is read and written once a group: the scale in a register, the sum the
      // multiply-add's memory operand. Without the barrier GCC holds a few sums in registers and the
      // rest in copies on the stack, storing each twice.
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p) {
        IntF scale = IntVec::set1(s[p * gs + g]);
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
void int_rows(int n, const int16_t* x, const int16_t* w, int64_t kc, const float* s, int64_t gs, IntF* acc) {
  int i = 0;
  for (; i + kIntOutputs <= n; i += kIntOutputs) int_block<R, kIntOutputs, Steps>(x, w + i * kc, kc, s + i * gs, gs, acc + i);
  for (; i < n; ++i) int_block<R, 1, Steps>(x, w + i * kc, kc, s + i * gs, gs, acc + i);
}

template <int Steps, int R = kIntRows>
void int_rows_of(int rows, int n, const int16_t* x, const int16_t* w, int64_t kc, const float* s, int64_t gs,
                 IntF* acc) {
  if constexpr (R > 1) {
    if (rows < R) return int_rows_of<Steps, R - 1>(rows, n, x, w, kc, s, gs, acc);
  }
  int_rows<R, Steps>(n, x, w, kc, s, gs, acc);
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
    const int64_t g0 = k0 / group;
    for (int i = 0; i < n; ++i) {
      const uint8_t* codes = reinterpret_cast<const uint8_t*>(row0 + i * m.words) + k0;
      for (int64_t k = 0; k < kc; k += 16)
        _mm256_store_si256(reinterpret_cast<__m256i*>(w + i * kc + k),
                           _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + k))));
    }
    if (k0 + kc < m.K) prefetch_codes(m, n, row0, k0 + kc, std::min<int64_t>(kIntChunk, m.K - k0 - kc));
    const int16_t* xc = xq.q.data() + k0 * M;
    for (int r0 = 0; r0 < M; r0 += kIntRows)
      int_rows_of<Steps>(std::min(kIntRows, M - r0), n, xc + r0 * kc, w, kc, s + g0, m.groups, acc + r0 * kTile);
  }
  const float* const bias = tile_biases(b, n, m.groups, M, xq.qsum.data());
  // The lane sums eight outputs at a time (one by one they would cost about as much as a few rows'
  // multiply-adds), then the biases and the row's step, stored straight into the row.
  const int whole = n / 8 * 8, rest = n - whole;
  const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest % 4), _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3));
  for (int r = 0; r < M; ++r) {
    const IntF* const a = acc + r * kTile;
    float* const yr = y + r * m.O;
    const __m256 step = _mm256_set1_ps(xq.step[size_t(r)]);
    for (int i0 = 0; i0 < whole; i0 += 8) {
      __m256 v[8];
      for (int j = 0; j < 8; ++j) v[j] = IntVec::lanes8(a[i0 + j]);
      const __m256 sums = _mm256_add_ps(simd::hsum8(v, 8), _mm256_load_ps(bias + r * 16 + i0));
      _mm256_storeu_ps(yr + i0, _mm256_mul_ps(step, sums));
    }
    // The last outputs four at a time: hsum8's first half, whose lanes never meet its zero rows.
    for (int i0 = whole; i0 < n; i0 += 4) {
      const int c = std::min(4, n - i0);
      __m256 v[4];
      for (int j = 0; j < 4; ++j) v[j] = j < c ? IntVec::lanes8(a[i0 + j]) : _mm256_setzero_ps();
      const __m256 t = _mm256_hadd_ps(_mm256_hadd_ps(v[0], v[1]), _mm256_hadd_ps(v[2], v[3]));
      const __m128 sums = _mm_add_ps(_mm_add_ps(_mm256_castps256_ps128(t), _mm256_extractf128_ps(t, 1)),
                                     _mm_load_ps(bias + r * 16 + i0));
      const __m128 out = _mm_mul_ps(_mm256_castps256_ps128(step), sums);
      if (c == 4)
        _mm_storeu_ps(yr + i0, out);
      else
        _mm_maskstore_ps(yr + i0, _mm256_castsi256_si128(mask), out);
    }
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
#endif

}  // namespace
}  // namespace tamsel::mx::quant
