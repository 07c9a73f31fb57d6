#include "engine/encoder_stream/encoder_attention_kernel.h"

#include <cmath>
#include <limits>
#include <vector>

#include "platform/base/check.h"
#include "mx/fast/custom_kernel.h"
#include "mx/kernels/dtype_dispatch.h"

namespace tamsel::engine {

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
void attend(const mx::fast::KernelCall& call, mx::array& out) {
  const std::vector<int32_t> params = call.input("params").to_vector<int32_t>();
  const int64_t nh = params[0], p = params[1], l = params[2], ps = params[3];
  const float scale = call.input("fparams").item<float>();
  const bool hasMask = call.template_bool("HAS_MASK");
  const int64_t width = nh * kHeadDim, stride = 3 * width, keys = p + l;
  const T* qkv = call.input("qkv").data<T>();
  const KT* pk = p > 0 ? call.input("pk").data<KT>() : nullptr;
  const KT* pv = p > 0 ? call.input("pv").data<KT>() : nullptr;
  std::vector<float> mask;
  if (hasMask) mask = mx::astype(call.input("mask"), mx::float32).to_vector<float>();
  T* result = out.data<T>();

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
        float score = hasMask ? mask[static_cast<size_t>(i * keys + j)] : 0.0f;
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

std::vector<mx::array> encoderAttentionKernel(const mx::fast::KernelCall& call) {
  std::vector<mx::array> outputs = call.make_outputs();
  mx::dispatch_kernel_float_types(call.template_dtype("T"), "tamsel_encoder_attention", [&]<typename T>() {
    mx::dispatch_kernel_float_types(call.template_dtype("KT"), "tamsel_encoder_attention", [&]<typename KT>() { attend<T, KT>(call, outputs[0]); });
  });
  return outputs;
}

const mx::fast::CustomKernel& kernel() {
  static const mx::fast::CustomKernel object = [] {
    mx::fast::register_kernel("tamsel_encoder_attention", encoderAttentionKernel);
    return mx::fast::metal_kernel("tamsel_encoder_attention", {"qkv", "pk", "pv", "mask", "params", "fparams"}, {"out"});
  }();
  return object;
}

}  // namespace

mx::array EncoderAttentionKernel::apply(const mx::array& qkv, const std::optional<FrozenStorage>& prefix,
                                        const std::optional<mx::array>& mask, int64_t nHeads, float scale) {
  TAMSEL_CHECK(qkv.ndim() == 3 && qkv.shape(0) == 1 && qkv.shape(2) == nHeads * 3 * kHeadDim,
               "EncoderAttentionKernel: qkv must be [1, L, nHeads * 192]");
  const int32_t l = qkv.shape(1);
  const int32_t p = prefix ? static_cast<int32_t>(prefix->rows) : 0;
  const int32_t ps = prefix ? prefix->k.shape(2) : 0;
  if (prefix) {
    TAMSEL_CHECK(prefix->k.ndim() == 4 && prefix->k.shape(0) == 1 && prefix->k.shape(1) == nHeads &&
                     prefix->k.shape(3) == kHeadDim && prefix->v.shape() == prefix->k.shape() &&
                     prefix->rows <= ps,
                 "EncoderAttentionKernel: prefix must be [1, nHeads, PS, 64] with rows <= PS");
  }
  TAMSEL_CHECK(!mask || mask->size() == static_cast<size_t>(l) * static_cast<size_t>(l + p),
               "EncoderAttentionKernel: the mask must hold L * (P + L) values");
  const mx::array params({static_cast<int32_t>(nHeads), p, l, ps});
  const mx::array fparams({scale});
  const mx::array& pk = prefix ? prefix->k : qkv;
  const mx::array& pv = prefix ? prefix->v : qkv;
  const mx::Dtype keyType = prefix ? prefix->k.dtype() : qkv.dtype();
  const int groups = static_cast<int>(nHeads * l);
  auto outputs = kernel()({qkv, pk, pv, mask ? *mask : qkv, params, fparams}, {{1, l, static_cast<int32_t>(nHeads * kHeadDim)}},
                          {qkv.dtype()}, {128, groups, 1}, {128, 1, 1},
                          {{"T", qkv.dtype()}, {"KT", keyType}, {"NSG", 4}, {"HAS_MASK", mask.has_value()}});
  return std::move(outputs[0]);
}

}  // namespace tamsel::engine
