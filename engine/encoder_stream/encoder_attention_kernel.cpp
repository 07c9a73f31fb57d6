#include "engine/encoder_stream/encoder_attention_kernel.h"

#include <vector>

#include "engine/encoder_stream/encoder_row_kernels.h"
#include "platform/base/check.h"
#include "mx/fast/custom_kernel.h"
#include "mx/kernels/dtype_dispatch.h"

namespace tamsel::engine {

namespace {

constexpr int64_t kHeadDim = 64;

template <typename T, typename KT>
void attend(const mx::fast::KernelCall& call, mx::array& out) {
  const std::vector<int32_t> params = call.input("params").to_vector<int32_t>();
  std::vector<float> mask;
  if (call.template_bool("HAS_MASK")) mask = mx::astype(call.input("mask"), mx::float32).to_vector<float>();
  const EncoderKernels::AttentionShape shape{params[0], params[1], params[2], params[3],
                                             call.input("fparams").item<float>(), mask.empty() ? nullptr : mask.data()};
  const KT* pk = shape.prefix > 0 ? call.input("pk").data<KT>() : nullptr;
  const KT* pv = shape.prefix > 0 ? call.input("pv").data<KT>() : nullptr;
  mx::kernels::with_isa([&]<mx::kernels::Isa I>() {
    EncoderKernels::encoderAttention<I, T, KT>(shape, call.input("qkv").data<T>(), pk, pv, out.data<T>());
  });
}

std::vector<mx::array> encoderAttentionKernel(const mx::fast::KernelCall& call) {
  std::vector<mx::array> outputs = call.make_outputs();
  mx::dispatch_kernel_float_types(call.template_dtype("T"), "tamsel_encoder_attention", [&]<typename T>() {
    mx::dispatch_kernel_float_types(call.template_dtype("KT"), "tamsel_encoder_attention", [&]<typename KT>() { attend<T, KT>(call, outputs[0]); });
  });
  return outputs;
}

const mx::fast::CustomKernel& attentionKernel() {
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
  auto outputs =
      attentionKernel()({qkv, pk, pv, mask ? *mask : qkv, params, fparams},
                        {{1, l, static_cast<int32_t>(nHeads * kHeadDim)}}, {qkv.dtype()}, {128, groups, 1}, {128, 1, 1},
                        {{"T", qkv.dtype()}, {"KT", keyType}, {"NSG", 4}, {"HAS_MASK", mask.has_value()}});
  return std::move(outputs[0]);
}

}  // namespace tamsel::engine
