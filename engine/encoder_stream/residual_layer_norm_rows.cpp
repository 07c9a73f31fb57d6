// Built once per instruction set (see mx/kernels/isa.h): TAMSEL_KERNEL_ISA names the path.
#include <cmath>
#include <vector>

#include "engine/encoder_stream/encoder_row_kernels.h"
#include "mx/core/threads.h"

namespace tamsel::engine::EncoderKernels {

namespace {

// One row: h = T(x + r); mean and variance (two passes) of h in float32; y = T(T(w * T(c * inv)) + b).
template <typename T>
void normaliseRows(const T* x, const T* r, const float* w, const float* b, int64_t rows, int64_t d, float eps, T* hOut,
                   T* yOut) {
  mx::parallel_for(rows, 16, [&](int64_t first, int64_t end) {
    std::vector<float> sum(static_cast<size_t>(d));
    for (int64_t row = first; row < end; ++row) {
      const int64_t base = row * d;
      float total = 0;
      for (int64_t c = 0; c < d; ++c) {
        const T rounded = T(static_cast<float>(x[base + c]) + static_cast<float>(r[base + c]));
        hOut[base + c] = rounded;
        sum[static_cast<size_t>(c)] = static_cast<float>(rounded);
        total += sum[static_cast<size_t>(c)];
      }
      const float mean = total / static_cast<float>(d);
      float squares = 0;
      for (int64_t c = 0; c < d; ++c) {
        const float centred = sum[static_cast<size_t>(c)] - mean;
        squares += centred * centred;
      }
      const float inv = 1.0f / std::sqrt(squares / static_cast<float>(d) + eps);
      for (int64_t c = 0; c < d; ++c) {
        const float normalised = static_cast<float>(T((sum[static_cast<size_t>(c)] - mean) * inv));
        const float scaled = static_cast<float>(T(w[c] * normalised));
        yOut[base + c] = T(scaled + b[c]);
      }
    }
  });
}

}  // namespace

#define TAMSEL_RESIDUAL_LAYER_NORM(T)                                                                           \
  template <>                                                                                                   \
  void residualLayerNorm<Isa::TAMSEL_KERNEL_ISA, T>(const T* x, const T* r, const float* w, const float* b,    \
                                                    int64_t rows, int64_t d, float eps, T* h, T* y) {           \
    normaliseRows<T>(x, r, w, b, rows, d, eps, h, y);                                                           \
  }
TAMSEL_KERNEL_FLOAT_TYPES(TAMSEL_RESIDUAL_LAYER_NORM)
#undef TAMSEL_RESIDUAL_LAYER_NORM

}  // namespace tamsel::engine::EncoderKernels
