#include "engine/encoder_stream/encoder_fusion.h"

#include "mx/nn/activations.h"
#include "engine/encoder_stream/encoder_attention_kernel.h"
#include "engine/encoder_stream/residual_layer_norm.h"
#include "platform/base/check.h"

namespace tamsel::engine {

namespace {

bool kernelsFit(const AudioEncoderConfig& config) {
  return config.dModel % 256 == 0 && config.dModel <= 8192 && config.nHeads * 64 == config.dModel;
}

// Columns [first, first + width) of qkv [1, L, 3 · d] as heads [1, nHeads, L, 64].
mx::array headsOf(const mx::array& qkv, int64_t first, int64_t width, int64_t nHeads) {
  const int32_t l = qkv.shape(1);
  const mx::array block = mx::slice(qkv, {0, 0, static_cast<int32_t>(first)}, {1, l, static_cast<int32_t>(first + width)});
  return mx::transpose(mx::reshape(block, {1, l, static_cast<int32_t>(nHeads), static_cast<int32_t>(width / nHeads)}),
                       {0, 2, 1, 3});
}

}  // namespace

void fuseLayers(Qwen3AudioEncoder& encoder, EncoderFusion& fusion) {
  if (!kernelsFit(encoder.config)) return;
  const auto layers = encoder.layers();
  fusion.fusedQKV.resize(layers.size());
  bool all = true;
  for (size_t i = 0; i < layers.size(); ++i) {
    auto& fused = fusion.fusedQKV[i];
    if (!fused) {
      const EncoderAttention& attention = layers[i]->attention();
      fused = FusedProjection::make({attention.child<mx::nn::Linear>("q_proj"), attention.child<mx::nn::Linear>("k_proj"),
                                     attention.child<mx::nn::Linear>("v_proj")});
    }
    all = all && fused.has_value();
  }
  encoder.fusedLayers = all;
}

mx::array encodeTailFused(const Qwen3AudioEncoder& encoder, const EncoderFusion& fusion, const mx::array& frontend,
                          int64_t rowsPerChunk, EncoderFrozenStore& frozen, std::span<const int64_t> settle,
                          const std::optional<mx::array>& mask) {
  const auto layers = encoder.layers();
  const int64_t d = encoder.config.dModel;
  const ResidualLayerNorm::Params params(d, layers.front()->attnNorm().eps());
  mx::array x = frontend;
  mx::array h = layers.front()->attnNorm()(x);
  for (size_t i = 0; i < layers.size(); ++i) {
    const EncoderTransformerBlock& layer = *layers[i];
    const EncoderAttention& attention = layer.attention();
    TAMSEL_CHECK(i < fusion.fusedQKV.size() && fusion.fusedQKV[i].has_value(),
                 "encodeTail: a fused pass needs every layer's fused projection");
    const mx::array qkv = (*fusion.fusedQKV[i])(h);  // [1, L, 3 · d]: queries, keys, values
    const auto prefix = frozen.storage(static_cast<int64_t>(i));
    const mx::array a = attention.wo()(EncoderAttentionKernel::apply(qkv, prefix, mask, attention.nHeads, attention.scale));
    auto [x1, h2] = ResidualLayerNorm::apply(x, a, layer.ffnNorm(), params);
    const mx::array m = layer.fc2()(mx::nn::gelu(layer.fc1()(h2)));
    const mx::nn::LayerNorm& next = i + 1 < layers.size() ? layers[i + 1]->attnNorm() : encoder.lnPost();
    auto [xNext, hNext] = ResidualLayerNorm::apply(x1, m, next, params);
    if (!settle.empty()) {
      const mx::array keys = headsOf(qkv, d, d, attention.nHeads);
      const mx::array values = headsOf(qkv, 2 * d, d, attention.nHeads);
      for (size_t j = 0; j < settle.size(); ++j) {
        const int64_t first = settle[j] * rowsPerChunk;
        frozen.store(static_cast<int64_t>(i), static_cast<int64_t>(j), storedRows(keys, first, rowsPerChunk),
                     storedRows(values, first, rowsPerChunk));
      }
    }
    x = std::move(xNext);
    h = std::move(hNext);
  }
  // h is lnPost of the last layer's output.
  return encoder.proj2()(mx::nn::gelu(encoder.proj1()(h)));
}

}  // namespace tamsel::engine
