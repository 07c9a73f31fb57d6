// Built once per instruction set (see mx/kernels/isa.h): TAMSEL_KERNEL_ISA names the path.
#include <cmath>
#include <vector>

#include "engine/decoder/decoder_row_kernels.h"
#include "mx/core/threads.h"
#include "mx/kernels/simd.h"

namespace tamsel::engine::DecoderKernels {

namespace {

template <typename T>
void rows(const T* x, const T* r, const float* w, int64_t count, int D, float eps, T* h, T* y) {
  mx::parallel_for(count, 4, [&](int64_t begin, int64_t end) {
    std::vector<float> sum(static_cast<size_t>(D));
    for (int64_t row = begin; row < end; ++row) {
      const size_t at = static_cast<size_t>(row) * static_cast<size_t>(D);
      for (int c = 0; c < D; ++c) {
        const T s = T(static_cast<float>(x[at + c]) + static_cast<float>(r[at + c]));
        h[at + c] = s;
        sum[static_cast<size_t>(c)] = static_cast<float>(s);  // the statistics see the stored sum
      }
      const float inv = 1.0f / std::sqrt(mx::simd::dot(sum.data(), sum.data(), D) / static_cast<float>(D) + eps);
      for (int c = 0; c < D; ++c) y[at + c] = T(w[c] * static_cast<float>(T(sum[static_cast<size_t>(c)] * inv)));
    }
  });
}

}  // namespace

#define TAMSEL_RESIDUAL_RMS_NORM(T)                                                                              \
  template <>                                                                                                    \
  void residualRmsNorm<Isa::TAMSEL_KERNEL_ISA, T>(const T* x, const T* r, const float* w, int64_t count, int d,  \
                                                  float eps, T* h, T* y) {                                       \
    rows<T>(x, r, w, count, d, eps, h, y);                                                                       \
  }
TAMSEL_KERNEL_FLOAT_TYPES(TAMSEL_RESIDUAL_RMS_NORM)
#undef TAMSEL_RESIDUAL_RMS_NORM

}  // namespace tamsel::engine::DecoderKernels
