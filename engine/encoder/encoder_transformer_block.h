#pragma once
// One pre-norm encoder layer: x + attention(norm(x)), then h + fc2(GELU(fc1(norm(h)))).
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/encoder/encoder_attention.h"
#include "mx/nn/layers.h"

namespace tamsel::engine {

// Parameters "self_attn", "self_attn_layer_norm", "final_layer_norm" (eps 1e-5, scale and bias),
// "fc1" (dModel → ffnDim) and "fc2" (ffnDim → dModel), both with biases.
class EncoderTransformerBlock : public mx::nn::Module {
 public:
  EncoderTransformerBlock(std::int64_t dModel, std::int64_t nHeads, std::int64_t ffnDim);
  std::string type_name() const override { return "EncoderTransformerBlock"; }

  // x [B, L, dModel] after the layer; rows attend to each other under the additive mask.
  mx::array operator()(const mx::array& x, const std::optional<mx::array>& mask = std::nullopt) const;

  struct Output {
    mx::array out;  // [B, L, dModel]
    mx::array k;    // [B, nHeads, L, headDim] of x's own rows
    mx::array v;
  };
  // The layer with earlier rows' keys and values before x's own; also returns x's keys and values.
  Output forward(const mx::array& x, const std::optional<EncoderKV>& prefix,
                 const std::optional<mx::array>& mask) const;

  const EncoderAttention& attention() const { return *child<EncoderAttention>("self_attn"); }
  const mx::nn::LayerNorm& attnNorm() const { return *child<mx::nn::LayerNorm>("self_attn_layer_norm"); }
  const mx::nn::LayerNorm& ffnNorm() const { return *child<mx::nn::LayerNorm>("final_layer_norm"); }
  const mx::nn::Linear& fc1() const { return *child<mx::nn::Linear>("fc1"); }
  const mx::nn::Linear& fc2() const { return *child<mx::nn::Linear>("fc2"); }

 private:
  mx::array mlp(const mx::array& h) const;
};

}  // namespace tamsel::engine
