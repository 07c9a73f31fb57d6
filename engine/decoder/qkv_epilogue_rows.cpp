// Built once per instruction set (see mx/kernels/isa.h): TAMSEL_KERNEL_ISA names the path.
#include <cmath>

#include "engine/decoder/decoder_row_kernels.h"
#include "mx/core/threads.h"
#include "mx/kernels/simd.h"

namespace tamsel::engine::DecoderKernels {

namespace {

constexpr int kD = 128;

// One (row, head) task per unit of work; without queries only the key and value heads are tasks.
template <typename T>
void heads(const T* qkv, const float* qNorm, const float* kNorm, const EpilogueShape& shape, T* qo, T* ko, T* vo) {
  const int NH = shape.nHeads, NKV = shape.nKVHeads, T_ = shape.rows;
  const int HT = NH + 2 * NKV;
  const bool withQueries = qNorm != nullptr;
  const int perRow = withQueries ? HT : 2 * NKV;
  mx::parallel_for(int64_t(T_) * perRow, 16, [&](int64_t begin, int64_t end) {
    float x[kD];
    for (int64_t g = begin; g < end; ++g) {
      const int t = static_cast<int>(g / perRow);
      const int hh = withQueries ? static_cast<int>(g % perRow) : NH + static_cast<int>(g % perRow);
      const T* src = qkv + (static_cast<size_t>(t) * HT + hh) * kD;
      if (hh >= NH + NKV) {
        T* dst = vo + (static_cast<size_t>(hh - NH - NKV) * T_ + t) * kD;
        for (int c = 0; c < kD; ++c) dst[c] = src[c];
        continue;
      }
      mx::simd::to_float(src, x, kD);
      const float inv = 1.0f / std::sqrt(mx::simd::dot(x, x, kD) / static_cast<float>(kD) + shape.eps);
      const bool query = hh < NH;
      const float* w = query ? qNorm : kNorm;
      T* dst = query ? qo + (static_cast<size_t>(hh) * T_ + t) * kD : ko + (static_cast<size_t>(hh - NH) * T_ + t) * kD;
      for (int c = 0; c < kD; ++c) dst[c] = T(w[c] * static_cast<float>(T(x[c] * inv)));
    }
  });
}

}  // namespace

#define TAMSEL_QKV_EPILOGUE(T)                                                                                  \
  template <>                                                                                                   \
  void qkvEpilogue<Isa::TAMSEL_KERNEL_ISA, T>(const T* qkv, const float* qNorm, const float* kNorm,            \
                                              const EpilogueShape& shape, T* q, T* k, T* v) {                   \
    heads<T>(qkv, qNorm, kNorm, shape, q, k, v);                                                                \
  }
TAMSEL_KERNEL_FLOAT_TYPES(TAMSEL_QKV_EPILOGUE)
#undef TAMSEL_QKV_EPILOGUE

}  // namespace tamsel::engine::DecoderKernels
