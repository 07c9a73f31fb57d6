// Built once per instruction set (see mx/kernels/isa.h): TAMSEL_KERNEL_ISA names the path.
#include "mx/ops/stream_rows.h"

#include <algorithm>

#include "mx/core/threads.h"
#include "mx/kernels/simd.h"

namespace tamsel::mx::detail {

namespace {

#if TAMSEL_SIMD_AVX2
using simd::hsum;
using simd::load8;

// d[r] = Σ_k x[r, k] · w[k] for R rows (R fixed, so that the sums stay in registers). Two interleaved
// partial sums per row keep the multiply-adds independent; every row sums in the same order whatever
// R is, so a row's result does not depend on how many rows share the call.
template <typename T, int R>
inline void dot_rows(const T* w, const float* x, int64_t K, float* d) {
  __m256 a0[R], a1[R];
  for (int r = 0; r < R; ++r) a0[r] = a1[r] = _mm256_setzero_ps();
  int64_t k = 0;
  for (; k + 16 <= K; k += 16) {
    const __m256 wa = load8(w + k), wb = load8(w + k + 8);
    for (int r = 0; r < R; ++r) {
      a0[r] = _mm256_fmadd_ps(_mm256_loadu_ps(x + r * K + k), wa, a0[r]);
      a1[r] = _mm256_fmadd_ps(_mm256_loadu_ps(x + r * K + k + 8), wb, a1[r]);
    }
  }
  if (k + 8 <= K) {
    const __m256 wa = load8(w + k);
    for (int r = 0; r < R; ++r) a0[r] = _mm256_fmadd_ps(_mm256_loadu_ps(x + r * K + k), wa, a0[r]);
    k += 8;
  }
  for (int r = 0; r < R; ++r) {
    float s = hsum(_mm256_add_ps(a0[r], a1[r]));
    for (int64_t j = k; j < K; ++j) s += x[r * K + j] * float(w[j]);
    d[r] = s;
  }
}

// Rows per block: two sums per row, two weight vectors and one input fill the 16 registers.
constexpr int kBlockRows = 6;

template <typename T>
void dot_block(int rows, const T* w, const float* x, int64_t K, float* d) {
  switch (rows) {
    case 1: return dot_rows<T, 1>(w, x, K, d);
    case 2: return dot_rows<T, 2>(w, x, K, d);
    case 3: return dot_rows<T, 3>(w, x, K, d);
    case 4: return dot_rows<T, 4>(w, x, K, d);
    case 5: return dot_rows<T, 5>(w, x, K, d);
    default: return dot_rows<T, kBlockRows>(w, x, K, d);
  }
}
#endif

template <typename T>
void stream_rows_on(const float* x, const T* w, int64_t M, int64_t N, int64_t K, float alpha, float beta, float* y) {
  parallel_for(N, std::max<int64_t>(4, 16384 / std::max<int64_t>(K, 1)), [&](int64_t lo, int64_t hi) {
    float d[kStreamRows];
    for (int64_t n = lo; n < hi; ++n) {
      const T* row = w + n * K;
#if TAMSEL_SIMD_AVX2
      // The weight row is read from memory once; later row blocks find it in the L1 cache.
      for (int64_t m0 = 0; m0 < M; m0 += kBlockRows) {
        dot_block<T>(int(std::min<int64_t>(kBlockRows, M - m0)), row, x + m0 * K, K, d + m0);
      }
#else
      for (int64_t m = 0; m < M; ++m) {
        float s = 0;
        for (int64_t j = 0; j < K; ++j) s += x[m * K + j] * float(row[j]);
        d[m] = s;
      }
#endif
      for (int64_t m = 0; m < M; ++m) {
        float& out = y[m * N + n];
        out = beta == 0.0f ? alpha * d[m] : alpha * d[m] + beta * out;
      }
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
