// Built once per instruction set (see mx/kernels/isa.h): TAMSEL_KERNEL_ISA names the path.
#include "mx/ops/stream_rows.h"

#include <algorithm>
#include <vector>

#include "mx/core/threads.h"
#include "mx/kernels/simd.h"

namespace tamsel::mx::detail {

namespace {

// Tiles that fill the registers: 2 · R · O sums, O weight vectors and one input vector, in the 16
// registers of AVX2 or the 32 of AVX-512. The portable loop takes one output at a time.
#if TAMSEL_SIMD_AVX512
constexpr int kTileRows = 4, kTileOutputs = 3;
#else
constexpr int kTileRows = 2, kTileOutputs = 3;
#endif

// One result: alpha · v, plus beta · y when beta is not zero.
inline void store(float& out, float v, float alpha, float beta) { out = beta == 0.0f ? alpha * v : alpha * v + beta * out; }

#if TAMSEL_SIMD_AVX2
using simd::hsum;
using simd::load8;

// One output's sum for one row, finished from its two chains over [0, K16) (K16 the multiple of 16
// below K): the 8-block at K16 joins chain 0 and the last K % 8 products are added one by one after the
// lane sum. dot_tile and the panel both end so, which keeps their bits alike.
template <typename T>
inline float finish_sum(__m256 a0, __m256 a1, const float* x, const T* w, int64_t K16, int64_t K) {
  int64_t k = K16;
  if (k + 8 <= K) {
    a0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k), load8(w + k), a0);
    k += 8;
  }
  float s = hsum(_mm256_add_ps(a0, a1));
  for (int64_t j = k; j < K; ++j) s += x[j] * float(w[j]);
  return s;
}

// d[r · N + n] = Σ_k x[r, k] · w[n, k] for a tile of R rows and O outputs (both fixed, so that the sums
// stay in registers). Two interleaved partial sums per row and output keep the multiply-adds
// independent, and every sum runs in the same order whatever the tile, so a row's result depends
// neither on the rows nor on the outputs that share its tile. A tile of several outputs reads each
// input vector once for all of them, which is what bounds these products: the inputs stream from the
// L2 cache once per output otherwise.
template <typename T, int R, int O>
inline void dot_tile(const T* w, const float* x, int64_t K, float* d, int64_t N) {
  __m256 a0[R][O], a1[R][O];
  for (int r = 0; r < R; ++r)
    for (int o = 0; o < O; ++o) a0[r][o] = a1[r][o] = _mm256_setzero_ps();
  int64_t k = 0;
  for (; k + 16 <= K; k += 16) {
    __m256 wv[O];
    for (int o = 0; o < O; ++o) wv[o] = load8(w + o * K + k);
    for (int r = 0; r < R; ++r) {
      const __m256 xv = _mm256_loadu_ps(x + r * K + k);
      for (int o = 0; o < O; ++o) a0[r][o] = _mm256_fmadd_ps(xv, wv[o], a0[r][o]);
    }
    for (int o = 0; o < O; ++o) wv[o] = load8(w + o * K + k + 8);
    for (int r = 0; r < R; ++r) {
      const __m256 xv = _mm256_loadu_ps(x + r * K + k + 8);
      for (int o = 0; o < O; ++o) a1[r][o] = _mm256_fmadd_ps(xv, wv[o], a1[r][o]);
    }
  }
  for (int r = 0; r < R; ++r)
    for (int o = 0; o < O; ++o) d[r * N + o] = finish_sum(a0[r][o], a1[r][o], x + r * K, w + o * K, k, K);
}

// A tile of rows ≤ R rows (the last rows of a product take a smaller one).
template <typename T, int O, int R = kTileRows>
void dot_rows_of(int rows, const T* w, const float* x, int64_t K, float* d, int64_t N) {
  if constexpr (R > 1) {
    if (rows < R) return dot_rows_of<T, O, R - 1>(rows, w, x, K, d, N);
  }
  return dot_tile<T, R, O>(w, x, K, d, N);
}

// More rows share a panel: a tile of kPanelOutputs weight rows over one chunk of K is widened once into
// an L1 buffer, and blocks of R rows × P outputs read it with the chunk of x. Each (row, output) keeps
// dot_tile's two chains (8-blocks at k ≡ 0 and k ≡ 8 mod 16), run one after the other, so the sums
// have dot_tile's bits and stay independent of the rows and outputs beside them.
constexpr int kPanelOutputs = 12;
constexpr int64_t kPanelChunk = 128;  // a multiple of 16; the chunk's x, panel and sums stay in the L1 cache
constexpr int kBlockRows = 4;
#if TAMSEL_SIMD_AVX512
constexpr int block_outputs(int) { return 6; }  // 24 sums in the 32 registers
#else
// Eight or nine sums keep both multiply-add ports busy; a Zen 3 core runs twelve (4 × 3) at about
// 80 % of its peak where 4 × 2 and 2 × 4 reach it, and one row needs six outputs to hide the latency.
constexpr int block_outputs(int R) { return R >= 4 ? 2 : R == 3 ? 3 : R == 2 ? 4 : 6; }
#endif
// From this many rows the panel beats streaming the weights row tile by row tile.
constexpr int64_t kPanelRows = 4;

// acc[(r · kPanelOutputs + p) · 2 + c] holds chain c of row r and output p; x is the chunk's rows kc
// apart, w the panel's outputs kc apart. The first chunk starts its sums at zero in registers: clearing
// 21 rows' sums in memory first took 16 KB of stores a tile and half the L1 cache beside the panel.
template <int R, int P, bool First>
void panel_block(const float* x, const float* w, int64_t kc, __m256* acc) {
  for (int c = 0; c < 2; ++c) {
    __m256 a[R][P];
    if constexpr (First) {
      for (int r = 0; r < R; ++r)
        for (int p = 0; p < P; ++p) a[r][p] = _mm256_setzero_ps();
    } else {
      simd::block_load(acc + c, kPanelOutputs * 2, 2, a);
    }
    simd::panel_fma<R, P>(x, kc, w, kc, 8 * c, 16, a);
    simd::block_store(acc + c, kPanelOutputs * 2, 2, a);
  }
}

template <int R, bool First>
void panel_rows(int n, const float* x, const float* w, int64_t kc, __m256* acc) {
  constexpr int P = block_outputs(R);
  int p = 0;
  for (; p + P <= n; p += P) panel_block<R, P, First>(x, w + p * kc, kc, acc + p * 2);
  for (; p < n; ++p) panel_block<R, 1, First>(x, w + p * kc, kc, acc + p * 2);
}

template <bool First>
void panel_rows_of(int64_t rows, int n, const float* x, const float* w, int64_t kc, __m256* acc) {
  switch (rows) {
    case 1: return panel_rows<1, First>(n, x, w, kc, acc);
    case 2: return panel_rows<2, First>(n, x, w, kc, acc);
    case 3: return panel_rows<3, First>(n, x, w, kc, acc);
    default: return panel_rows<kBlockRows, First>(n, x, w, kc, acc);
  }
}

// y for outputs [o0, o0 + n) of every row; xp is x packed chunk by chunk (a chunk's rows kc apart, so
// that rows a multiple of 4 KiB apart do not crowd the same sets of the L1 cache).
template <typename T>
void panel_tile(const float* x, const float* xp, const T* w, int64_t M, int64_t K, int64_t o0, int n, float alpha,
                float beta, float* y, int64_t N) {
  alignas(64) float panel[kPanelOutputs * kPanelChunk];
  alignas(64) __m256 acc[kStreamRows * kPanelOutputs * 2];
  const int64_t K16 = K / 16 * 16;
  if (K16 == 0)
    for (int64_t i = 0; i < M * kPanelOutputs * 2; ++i) acc[i] = _mm256_setzero_ps();
  const T* rows = w + o0 * K;
  for (int64_t k0 = 0; k0 < K16; k0 += kPanelChunk) {
    const int64_t kc = std::min(kPanelChunk, K16 - k0);
    for (int i = 0; i < n; ++i) simd::to_float(rows + i * K + k0, panel + i * kc, kc);
    // The next chunk (after the last, the next tile's first) into the L1 cache while this one is
    // multiplied: rows K apart are too far apart for the hardware prefetcher to follow all of them, and
    // lines asked for a whole tile ahead were pushed out of the cache by the panel again before their use.
    const bool last = k0 + kc == K16;
    const T* next = last ? rows + kPanelOutputs * K : rows + k0 + kc;
    const int64_t nc = std::min(kPanelChunk, last ? K16 : K16 - k0 - kc);
    for (int i = 0; i < kPanelOutputs; ++i)
      for (int64_t b = 0; b < nc * int64_t(sizeof(T)); b += 64)
        _mm_prefetch(reinterpret_cast<const char*>(next + i * K) + b, _MM_HINT_T0);
    const float* xc = xp + k0 * M;
    // Blocks of rows as even as they come (21 rows as 4, 4, 4, 3, 3, 3): a block of one row reads as
    // many vectors as it multiplies.
    const int64_t blocks = (M + kBlockRows - 1) / kBlockRows;
    for (int64_t b = 0, r0 = 0; b < blocks; ++b) {
      const int64_t rows_here = M / blocks + (b < M % blocks ? 1 : 0);
      const float* xr = xc + r0 * kc;
      __m256* a = acc + r0 * kPanelOutputs * 2;
      r0 += rows_here;
      if (k0 == 0)
        panel_rows_of<true>(rows_here, n, xr, panel, kc, a);
      else
        panel_rows_of<false>(rows_here, n, xr, panel, kc, a);
    }
  }
  if (K16 < K) {
    for (int64_t m = 0; m < M; ++m)
      for (int i = 0; i < n; ++i) {
        const __m256* a = acc + (m * kPanelOutputs + i) * 2;
        store(y[m * N + o0 + i], finish_sum(a[0], a[1], x + m * K, rows + i * K, K16, K), alpha, beta);
      }
    return;
  }
  // With no tail, finish_sum is the lane sum of the two chains: eight outputs' at once, which with the
  // sums started in registers took 5 to 6 % off 21-row products over 896 inputs.
  for (int64_t m = 0; m < M; ++m)
    for (int i0 = 0; i0 < n; i0 += 8) {
      __m256 v[8];
      for (int j = 0; j < 8; ++j) {
        v[j] = _mm256_setzero_ps();
        if (i0 + j < n) {
          const __m256* a = acc + (m * kPanelOutputs + i0 + j) * 2;
          v[j] = _mm256_add_ps(a[0], a[1]);
        }
      }
      alignas(32) float sums[8];
      _mm256_store_ps(sums, simd::hsum_each8(v));
      for (int j = 0; j < std::min(8, n - i0); ++j) store(y[m * N + o0 + i0 + j], sums[j], alpha, beta);
    }
}
#endif

#if TAMSEL_SIMD_AVX512BF16
// bfloat16 weights on the dot-product path: the weights are multiplied as stored, in bfloat16 pairs, by x
// rounded to bfloat16 once per product (to nearest even), with float32 sums (vdpbf16ps). Every row and
// output keeps one chain of 16 lanes, each lane the pairs at k ≡ 2i, 2i + 1 (mod 32) in k's order, summed
// across lanes in one fixed order: a row's result depends neither on the rows nor on the outputs beside
// it, nor on how the product is cut into tiles, chunks or row groups.
//
// The bound against the exact product of x and the bfloat16 weight w: rounding x to bfloat16 moves each
// product by at most 2⁻⁸·|w·x|, each product of two bfloat16 values is exact in float32, and the float32
// sums round at most K + 2 times along any path (with alpha and beta), so
//   |y − Σ w·x| ≤ 2⁻⁸·Σ|w·x| + (K + 2)·2⁻²⁴·(1 + 2⁻⁸)·Σ|w·x| + 2⁻¹²⁶·Σ(|w| + |x| + 2),
// the last term for vdpbf16ps treating subnormal inputs and results as zero. An x beyond the largest
// bfloat16 (about 3.39e38) rounds to infinity; infinities and NaNs in x or w reach y as in float32.
namespace dp {

constexpr int kTileOutputs = 12;          // outputs per task: two blocks of six
constexpr int kBlockRows = 4, kBlockOutputs = 6;  // 24 sums, six weight vectors and one of x in 32 registers
constexpr int64_t kGroupRows = 32;        // rows per task (a task's sums fit the L1 cache beside its data)
constexpr int64_t kChunkBytes = 24 * 1024;  // a chunk's x and weights, in the L1 cache together

// a[r][p] (row r, output p, one chain) over steps of 32 elements of k below kc, x rows xs apart (bfloat16,
// zero past K), w rows ws apart; the weights past `valid` are read as zero (they may not exist).
template <int R, int P>
[[gnu::always_inline]] inline void block(const uint16_t* x, int64_t xs, const uint16_t* w, int64_t ws, int64_t kc,
                                         int64_t valid, __m512* acc) {
  __m512 a[R][P];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) a[r][p] = acc[r * kTileOutputs + p];
  simd::panel_dpbf16<R, P>(x, xs, w, ws, kc, valid, a);
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) acc[r * kTileOutputs + p] = a[r][p];
}

template <int R>
void block_rows(int n, const uint16_t* x, int64_t xs, const uint16_t* w, int64_t ws, int64_t kc, int64_t valid,
                __m512* acc) {
  int p = 0;
  for (; p + kBlockOutputs <= n; p += kBlockOutputs)
    block<R, kBlockOutputs>(x, xs, w + p * ws, ws, kc, valid, acc + p);
  for (; p + 2 <= n; p += 2) block<R, 2>(x, xs, w + p * ws, ws, kc, valid, acc + p);
  for (; p < n; ++p) block<R, 1>(x, xs, w + p * ws, ws, kc, valid, acc + p);
}

// Outputs [o0, o0 + n) of the rows of one group: xg the group's rows of x̃, chunk by chunk (chunk [k0,
// k0 + kc) of row r at xg + k0 · rows + r · kc, K32 elements a row in all, zero past K).
void tile(const uint16_t* xg, int64_t rows, int64_t K, int64_t K32, int64_t chunk, const uint16_t* w, int64_t o0,
          int n, float alpha, float beta, float* y, int64_t N) {
  alignas(64) __m512 acc[kGroupRows * kTileOutputs];
  for (int64_t i = 0; i < rows * kTileOutputs; ++i) acc[i] = _mm512_setzero_ps();
  const uint16_t* wt = w + o0 * K;
  for (int64_t k0 = 0; k0 < K32; k0 += chunk) {
    const int64_t kc = std::min(chunk, K32 - k0);
    // The next chunk of the tile's weight rows (after the last, the next tile's first) into the cache
    // while this one is multiplied: rows K apart are too many streams for the hardware prefetcher. The
    // last tile's next rows may not exist, so a tile prefetches only within the weight.
    {
      const bool last = k0 + kc >= K;
      const uint16_t* next = last ? wt + kTileOutputs * K : wt + k0 + kc;
      const int64_t bytes = std::min(chunk, last ? K : K - k0 - kc) * 2;
      const int ahead = last ? int(std::clamp<int64_t>(N - o0 - kTileOutputs, 0, kTileOutputs)) : n;
      for (int i = 0; i < ahead; ++i)
        for (int64_t b = 0; b < bytes; b += 64)
          _mm_prefetch(reinterpret_cast<const char*>(next + i * K) + b, _MM_HINT_T0);
    }
    const uint16_t* xc = xg + k0 * rows;
    const uint16_t* wc = wt + k0;
    const int64_t valid = K - k0;
    // Blocks of rows as even as they come (21 rows as 4, 4, 4, 3, 3, 3).
    const int64_t blocks = (rows + kBlockRows - 1) / kBlockRows;
    for (int64_t b = 0, r0 = 0; b < blocks; ++b) {
      const int64_t here = rows / blocks + (b < rows % blocks ? 1 : 0);
      const uint16_t* xr = xc + r0 * kc;
      __m512* a = acc + r0 * kTileOutputs;
      r0 += here;
      switch (here) {
        case 1: block_rows<1>(n, xr, kc, wc, K, kc, valid, a); break;
        case 2: block_rows<2>(n, xr, kc, wc, K, kc, valid, a); break;
        case 3: block_rows<3>(n, xr, kc, wc, K, kc, valid, a); break;
        default: block_rows<kBlockRows>(n, xr, kc, wc, K, kc, valid, a); break;
      }
    }
  }
  for (int64_t m = 0; m < rows; ++m)
    for (int i = 0; i < n; ++i) store(y[m * N + o0 + i], simd::hsum16(acc[m * kTileOutputs + i]), alpha, beta);
}

void product(const float* x, const bfloat16_t* wb, int64_t M, int64_t N, int64_t K, float alpha, float beta, float* y) {
  const uint16_t* w = &wb->bits;
  const int64_t K32 = (K + 31) / 32 * 32;
  const int64_t groups = (M + kGroupRows - 1) / kGroupRows;
  // A group's rows chunk by chunk, as tile reads them; x rounded to bfloat16 once for every output.
  std::vector<uint16_t> packed(static_cast<size_t>(M * K32));
  std::vector<int64_t> chunks(static_cast<size_t>(groups));
  parallel_for(groups, std::max<int64_t>(1, 8192 / (kGroupRows * std::max<int64_t>(K, 1))), [&](int64_t lo, int64_t hi) {
    std::vector<uint16_t> row(size_t(K32), 0);
    for (int64_t g = lo; g < hi; ++g) {
      const int64_t first = g * kGroupRows, rows = std::min(kGroupRows, M - first);
      const int64_t chunk = std::clamp<int64_t>(kChunkBytes / (2 * (rows + kTileOutputs)) / 32 * 32, 64, 1024);
      chunks[size_t(g)] = chunk;
      uint16_t* out = packed.data() + first * K32;
      for (int64_t r = 0; r < rows; ++r) {
        simd::f32_to_bf16(x + (first + r) * K, row.data(), K);
        for (int64_t k0 = 0; k0 < K32; k0 += chunk) {
          const int64_t kc = std::min(chunk, K32 - k0);
          std::copy_n(row.data() + k0, kc, out + k0 * rows + r * kc);
        }
      }
    }
  });
  const int64_t tiles = (N + kTileOutputs - 1) / kTileOutputs;
  // Task t: tile t / groups, group t % groups, so that a thread's next task finds the tile's weights cached.
  const int64_t grain = groups > 1 ? 1 : std::max<int64_t>(1, 32768 / (std::max<int64_t>(K, 1) * kTileOutputs));
  parallel_for(tiles * groups, grain, [&](int64_t lo, int64_t hi) {
    for (int64_t t = lo; t < hi; ++t) {
      const int64_t o0 = t / groups * kTileOutputs, g = t % groups;
      const int64_t first = g * kGroupRows, rows = std::min(kGroupRows, M - first);
      tile(packed.data() + first * K32, rows, K, K32, chunks[size_t(g)], w, o0,
           int(std::min<int64_t>(kTileOutputs, N - o0)), alpha, beta, y + first * N, N);
    }
  });
}

}  // namespace dp
#endif

template <typename T>
void stream_rows_on(const float* x, const T* w, int64_t M, int64_t N, int64_t K, float alpha, float beta, float* y) {
#if TAMSEL_SIMD_AVX512BF16
  if constexpr (std::is_same_v<T, bfloat16_t>) return dp::product(x, w, M, N, K, alpha, beta, y);
#endif
#if TAMSEL_SIMD_AVX2
  if (M >= kPanelRows) {
    const int64_t K16 = K / 16 * 16;
    // On a 64-byte boundary, as the panel is: an x vector that straddles two cache lines costs two loads.
    std::vector<float> buffer(size_t(M * K16 + 16));
    float* const packed = buffer.data() + (-(reinterpret_cast<uintptr_t>(buffer.data()) / 4) & 15);
    simd::pack_chunks(x, M, K, K16, kPanelChunk, packed);
    const int64_t tiles = (N + kPanelOutputs - 1) / kPanelOutputs;
    parallel_for(tiles, std::max<int64_t>(1, 32768 / (std::max<int64_t>(K, 1) * kPanelOutputs)), [&](int64_t lo, int64_t hi) {
      for (int64_t t = lo; t < hi; ++t) {
        const int64_t o0 = t * kPanelOutputs;
        panel_tile<T>(x, packed, w, M, K, o0, int(std::min<int64_t>(kPanelOutputs, N - o0)), alpha, beta, y, N);
      }
    });
    return;
  }
#endif
  parallel_for(N, std::max<int64_t>(4, 16384 / std::max<int64_t>(K, 1)), [&](int64_t lo, int64_t hi) {
    // The sums of outputs [n, n + O) for every row, row-major with stride kTileOutputs.
    float d[kStreamRows * kTileOutputs];
    for (int64_t n = lo; n < hi;) {
      const T* rows = w + n * K;
#if TAMSEL_SIMD_AVX2
      const int64_t O = hi - n >= kTileOutputs ? kTileOutputs : 1;
      // The weight rows are read from memory once; later row tiles find them in the L1 cache.
      for (int64_t m0 = 0; m0 < M; m0 += kTileRows) {
        const int r = int(std::min<int64_t>(kTileRows, M - m0));
        if (O == kTileOutputs) dot_rows_of<T, kTileOutputs>(r, rows, x + m0 * K, K, d + m0 * kTileOutputs, kTileOutputs);
        else dot_rows_of<T, 1>(r, rows, x + m0 * K, K, d + m0 * kTileOutputs, kTileOutputs);
      }
#else
      const int64_t O = 1;
      for (int64_t m = 0; m < M; ++m) {
        float s = 0;
        for (int64_t j = 0; j < K; ++j) s += x[m * K + j] * float(rows[j]);
        d[m * kTileOutputs] = s;
      }
#endif
      for (int64_t m = 0; m < M; ++m)
        for (int64_t o = 0; o < O; ++o) store(y[m * N + n + o], d[m * kTileOutputs + o], alpha, beta);
      n += O;
    }
  });
}

}  // namespace

#define TAMSEL_STREAM_ROWS(T)                                                                                  \
  template <>                                                                                                  \
  void stream_rows<kernels::Isa::TAMSEL_KERNEL_ISA, T>(const float* x, const T* w, int64_t M, int64_t N,       \
                                                       int64_t K, float alpha, float beta, float* y) {         \
    stream_rows_on<T>(x, w, M, N, K, alpha, beta, y);                                                          \
  }
TAMSEL_STREAM_ROWS(float)
TAMSEL_STREAM_ROWS(bfloat16_t)
TAMSEL_STREAM_ROWS(float16_t)
#undef TAMSEL_STREAM_ROWS

}  // namespace tamsel::mx::detail
