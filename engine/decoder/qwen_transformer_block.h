#pragma once
// QwenTransformerBlock: one decoder layer, pre-norm with residuals:
// h = x + attention(inputLayerNorm(x)); out = h + mlp(postAttentionLayerNorm(h)).
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/decoder/decoder_adapter.h"
#include "engine/decoder/qwen3_decoder_config.h"
#include "engine/decoder/qwen_attention.h"
#include "engine/decoder/qwen_mlp.h"
#include "engine/decoder/qwen_rms_norm.h"
#include "mx/mx.h"

namespace tamsel::engine {

class QwenTransformerBlock : public mx::nn::Module {
 public:
  // Children "self_attn", "mlp", "input_layernorm", "post_attention_layernorm".
  explicit QwenTransformerBlock(const Qwen3DecoderConfig& config);
  std::string type_name() const override { return "QwenTransformerBlock"; }

  // x [batch, rows, hidden] → [batch, rows, hidden], causal over the rows, no cache.
  mx::array causal(const mx::array& x) const;
  // The MLP half for an already normalised y, with the lanes' adapter deltas when some adapter (one per
  // batch row of y) touches the MLP.
  mx::array mlp(const mx::array& y, const std::vector<std::shared_ptr<const DecoderAdapter>>& adapters,
                int64_t layer) const;

  std::shared_ptr<QwenAttention> attention() const { return child<QwenAttention>("self_attn"); }
  std::shared_ptr<QwenMLP> mlpModule() const { return child<QwenMLP>("mlp"); }
  std::shared_ptr<QwenRMSNorm> inputLayerNorm() const { return child<QwenRMSNorm>("input_layernorm"); }
  std::shared_ptr<QwenRMSNorm> postAttentionLayerNorm() const { return child<QwenRMSNorm>("post_attention_layernorm"); }
};

}  // namespace tamsel::engine
