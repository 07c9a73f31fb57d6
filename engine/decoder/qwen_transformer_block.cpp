#include "engine/decoder/qwen_transformer_block.h"

#include "mx/fast/fast.h"

namespace tamsel::engine {

QwenTransformerBlock::QwenTransformerBlock(const Qwen3DecoderConfig& c) {
  set_child("self_attn", std::make_shared<QwenAttention>(c));
  set_child("mlp", std::make_shared<QwenMLP>(c.hiddenSize, c.intermediateSize));
  set_child("input_layernorm", std::make_shared<QwenRMSNorm>(c.hiddenSize, c.rmsNormEps));
  set_child("post_attention_layernorm", std::make_shared<QwenRMSNorm>(c.hiddenSize, c.rmsNormEps));
}

mx::array QwenTransformerBlock::causal(const mx::array& x) const {
  auto n1 = inputLayerNorm(), n2 = postAttentionLayerNorm();
  mx::array h = mx::add(x, attention()->causal(mx::fast::rms_norm(x, n1->weight(), n1->eps)));
  return mx::add(h, (*mlpModule())(mx::fast::rms_norm(h, n2->weight(), n2->eps)));
}

mx::array QwenTransformerBlock::mlp(const mx::array& y, const std::vector<std::shared_ptr<const DecoderAdapter>>& adapters,
                                    int64_t layer) const {
  const QwenMLP& m = *mlpModule();
  bool touches = false;
  for (const auto& a : adapters) touches = touches || (a && a->touchesMLP());
  if (!touches) return m(y);
  const mx::Shape deltaShape{y.shape(0), y.shape(1), static_cast<int32_t>(m.intermediateSize)};
  auto delta = [&](const char* name) {
    auto d = DecoderAdapter::lanes(adapters, layer, name, y, m.intermediateSize);
    return d ? *d : mx::zeros(deltaShape, y.dtype());
  };
  auto [out, act] = m(y, delta("gate_proj"), delta("up_proj"));
  if (auto down = DecoderAdapter::lanes(adapters, layer, "down_proj", act, m.hiddenSize)) return mx::add(out, *down);
  return out;
}

}  // namespace tamsel::engine
