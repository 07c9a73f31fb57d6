// Built once per instruction set (see mx/kernels/isa.h): TAMSEL_KERNEL_ISA names the path.
#include "mx/ops/stream_rows.h"

#include <algorithm>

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

#if TAMSEL_SIMD_AVX2
using simd::hsum;
using simd::load8;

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
  if (k + 8 <= K) {
    for (int o = 0; o < O; ++o) {
      const __m256 wv = load8(w + o * K + k);
      for (int r = 0; r < R; ++r) a0[r][o] = _mm256_fmadd_ps(_mm256_loadu_ps(x + r * K + k), wv, a0[r][o]);
    }
    k += 8;
  }
  for (int r = 0; r < R; ++r)
    for (int o = 0; o < O; ++o) {
      float s = hsum(_mm256_add_ps(a0[r][o], a1[r][o]));
      for (int64_t j = k; j < K; ++j) s += x[r * K + j] * float(w[o * K + j]);
      d[r * N + o] = s;
    }
}

// A tile of rows ≤ R rows (the last rows of a product take a smaller one).
template <typename T, int O, int R = kTileRows>
void dot_rows_of(int rows, const T* w, const float* x, int64_t K, float* d, int64_t N) {
  if constexpr (R > 1) {
    if (rows < R) return dot_rows_of<T, O, R - 1>(rows, w, x, K, d, N);
  }
  return dot_tile<T, R, O>(w, x, K, d, N);
}
#endif

template <typename T>
void stream_rows_on(const float* x, const T* w, int64_t M, int64_t N, int64_t K, float alpha, float beta, float* y) {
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
        for (int64_t o = 0; o < O; ++o) {
          float& out = y[m * N + n + o];
          const float v = d[m * kTileOutputs + o];
          out = beta == 0.0f ? alpha * v : alpha * v + beta * out;
        }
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
