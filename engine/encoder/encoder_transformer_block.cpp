#include "engine/encoder/encoder_transformer_block.h"

#include "mx/nn/activations.h"
#include "mx/ops/elementwise.h"

namespace tamsel::engine {

EncoderTransformerBlock::EncoderTransformerBlock(std::int64_t dModel, std::int64_t nHeads, std::int64_t ffnDim) {
  const int d = static_cast<int>(dModel), f = static_cast<int>(ffnDim);
  set_child("self_attn", std::make_shared<EncoderAttention>(dModel, nHeads));
  set_child("self_attn_layer_norm", std::make_shared<mx::nn::LayerNorm>(d, 1e-5f));
  set_child("final_layer_norm", std::make_shared<mx::nn::LayerNorm>(d, 1e-5f));
  set_child("fc1", std::make_shared<mx::nn::Linear>(d, f, true));
  set_child("fc2", std::make_shared<mx::nn::Linear>(f, d, true));
}

mx::array EncoderTransformerBlock::mlp(const mx::array& h) const { return h + fc2()(mx::nn::gelu(fc1()(ffnNorm()(h)))); }

mx::array EncoderTransformerBlock::operator()(const mx::array& x, const std::optional<mx::array>& mask) const {
  return mlp(x + attention().attend(attnNorm()(x), std::nullopt, mask).out);
}

EncoderTransformerBlock::Output EncoderTransformerBlock::forward(const mx::array& x,
                                                                 const std::optional<EncoderKV>& prefix,
                                                                 const std::optional<mx::array>& mask) const {
  auto attended = attention().attend(attnNorm()(x), prefix, mask);
  return {mlp(x + attended.out), std::move(attended.k), std::move(attended.v)};
}

}  // namespace tamsel::engine
