// Built once per instruction set (see mx/kernels/isa.h): TAMSEL_KERNEL_ISA names the path.
#include <cmath>
#include <limits>
#include <vector>

#include "engine/encoder_stream/encoder_row_kernels.h"
#include "mx/core/threads.h"

namespace tamsel::engine::EncoderKernels {

namespace {

constexpr int64_t kHeadDim = 64;

// The 64 values at p as float32.
template <typename T>
void load(const T* p, float* out) {
  for (int64_t d = 0; d < kHeadDim; ++d) out[d] = static_cast<float>(p[d]);
}

// Eight partial sums, so that the dot product vectorises without reassociating one running sum.
float dot(const float* a, const float* b) {
  float partial[8] = {};
  for (int64_t d = 0; d < kHeadDim; d += 8) {
    for (int lane = 0; lane < 8; ++lane) partial[lane] += a[d + lane] * b[d + lane];
  }
  return ((partial[0] + partial[1]) + (partial[2] + partial[3])) + ((partial[4] + partial[5]) + (partial[6] + partial[7]));
}

// One (query row, head) pair per task: scores over prefix then tail keys, a float32 softmax that skips
// masked keys, and the weighted sum of the values.
template <typename T, typename KT>
void attend(const AttentionShape& shape, const T* qkv, const KT* pk, const KT* pv, T* result) {
  const int64_t nh = shape.heads, p = shape.prefix, l = shape.tail, ps = shape.prefixStride;
  const float scale = shape.scale;
  const float* mask = shape.mask;
  const bool hasMask = mask != nullptr;
  const int64_t width = nh * kHeadDim, stride = 3 * width, keys = p + l;

  mx::parallel_for(l * nh, 8, [&](int64_t first, int64_t end) {
    std::vector<float> scores(static_cast<size_t>(keys));
    float q[kHeadDim], row[kHeadDim], acc[kHeadDim];
    for (int64_t task = first; task < end; ++task) {
      const int64_t i = task / nh, h = task % nh;
      load(qkv + i * stride + h * kHeadDim, q);
      for (float& value : q) value *= scale;
      auto keyRow = [&](int64_t j, float* into) {
        if (j < p) return load(pk + (h * ps + j) * kHeadDim, into);
        load(qkv + (j - p) * stride + width + h * kHeadDim, into);
      };
      auto valueRow = [&](int64_t j, float* into) {
        if (j < p) return load(pv + (h * ps + j) * kHeadDim, into);
        load(qkv + (j - p) * stride + 2 * width + h * kHeadDim, into);
      };
      float maximum = -std::numeric_limits<float>::infinity();
      for (int64_t j = 0; j < keys; ++j) {
        float score = hasMask ? mask[i * keys + j] : 0.0f;
        if (score != -std::numeric_limits<float>::infinity()) {
          keyRow(j, row);
          score += dot(q, row);
        }
        scores[static_cast<size_t>(j)] = score;
        if (score > maximum) maximum = score;
      }
      for (float& value : acc) value = 0;
      float total = 0;
      // A row whose keys are all masked has no defined output; it is left at zero.
      if (maximum != -std::numeric_limits<float>::infinity()) {
        for (int64_t j = 0; j < keys; ++j) {
          const float score = scores[static_cast<size_t>(j)];
          if (score == -std::numeric_limits<float>::infinity()) continue;
          const float weight = std::exp(score - maximum);
          total += weight;
          valueRow(j, row);
          for (int64_t d = 0; d < kHeadDim; ++d) acc[d] += weight * row[d];
        }
      }
      T* target = result + i * width + h * kHeadDim;
      const float inverse = total > 0 ? 1.0f / total : 0.0f;
      for (int64_t d = 0; d < kHeadDim; ++d) target[d] = T(acc[d] * inverse);
    }
  });
}

}  // namespace

#define TAMSEL_ENCODER_ATTENTION(T, KT)                                                                       \
  template <>                                                                                                 \
  void encoderAttention<Isa::TAMSEL_KERNEL_ISA, T, KT>(const AttentionShape& shape, const T* qkv, const KT* pk, \
                                                       const KT* pv, T* out) {                                \
    attend<T, KT>(shape, qkv, pk, pv, out);                                                                   \
  }
TAMSEL_KERNEL_FLOAT_PAIRS(TAMSEL_ENCODER_ATTENTION)
#undef TAMSEL_ENCODER_ATTENTION

}  // namespace tamsel::engine::EncoderKernels
