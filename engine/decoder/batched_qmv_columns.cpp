// Built once per instruction set (see mx/kernels/isa.h): TAMSEL_KERNEL_ISA names the path.
#include "engine/decoder/decoder_row_kernels.h"
#include "mx/core/threads.h"
#include "mx/kernels/simd.h"

namespace tamsel::engine::DecoderKernels {

namespace {

constexpr int kGroup = 64;

// One output column for M rows: Σ over groups of scale·Σ(x·code) + bias·Σx. Each group's 64 codes are
// widened once and applied to every row.
void column(const float* x, const float* xs, int M, int K, const uint8_t* codes, const float* scales,
            const float* biases, float* out) {
  const int groups = K / kGroup;
  float offset[8] = {};
#if TAMSEL_SIMD_AVX2
  __m256 acc[8];
  for (int m = 0; m < M; ++m) acc[m] = _mm256_setzero_ps();
  for (int g = 0; g < groups; ++g) {
    __m256 c[8];
    for (int i = 0; i < 8; ++i)
      c[i] = _mm256_cvtepi32_ps(
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes + g * kGroup + 8 * i))));
    const __m256 sc = _mm256_set1_ps(scales[g]);
    for (int m = 0; m < M; ++m) {
      const float* xg = x + static_cast<size_t>(m) * K + g * kGroup;
      __m256 d = _mm256_mul_ps(_mm256_loadu_ps(xg), c[0]);
      for (int i = 1; i < 8; ++i) d = _mm256_add_ps(d, _mm256_mul_ps(_mm256_loadu_ps(xg + 8 * i), c[i]));
      acc[m] = _mm256_add_ps(acc[m], _mm256_mul_ps(d, sc));
      offset[m] += biases[g] * xs[static_cast<size_t>(m) * groups + g];
    }
  }
  for (int m = 0; m < M; ++m) {
    float lanes[8];
    _mm256_storeu_ps(lanes, acc[m]);
    out[m] = (((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]))) +
             offset[m];
  }
#else
  float acc[8] = {};
  for (int g = 0; g < groups; ++g)
    for (int m = 0; m < M; ++m) {
      const float* xg = x + static_cast<size_t>(m) * K + g * kGroup;
      float d = 0;
      for (int i = 0; i < kGroup; ++i) d += xg[i] * static_cast<float>(codes[g * kGroup + i]);
      acc[m] += scales[g] * d;
      offset[m] += biases[g] * xs[static_cast<size_t>(m) * groups + g];
    }
  for (int m = 0; m < M; ++m) out[m] = acc[m] + offset[m];
#endif
}

template <typename T>
void columns(const float* x, const float* xs, int M, int K, int64_t N, const uint8_t* w, const float* scales,
             const float* biases, T* y) {
  const int groups = K / kGroup;
  mx::parallel_for(N, 64, [&](int64_t begin, int64_t end) {
    float acc[8];
    for (int64_t c = begin; c < end; ++c) {
      const size_t at = static_cast<size_t>(c) * groups;
      column(x, xs, M, K, w + static_cast<size_t>(c) * K, scales + at, biases + at, acc);
      for (int m = 0; m < M; ++m) y[static_cast<size_t>(m) * N + c] = T(acc[m]);
    }
  });
}

}  // namespace

#define TAMSEL_BATCHED_QMV8(T)                                                                                   \
  template <>                                                                                                    \
  void batchedQmv8<Isa::TAMSEL_KERNEL_ISA, T>(const float* x, const float* xs, int M, int K, int64_t N,         \
                                              const uint8_t* codes, const float* scales, const float* biases,  \
                                              T* y) {                                                            \
    columns<T>(x, xs, M, K, N, codes, scales, biases, y);                                                        \
  }
TAMSEL_KERNEL_FLOAT_TYPES(TAMSEL_BATCHED_QMV8)
#undef TAMSEL_BATCHED_QMV8

}  // namespace tamsel::engine::DecoderKernels
