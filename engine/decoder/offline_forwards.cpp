// The decoder's offline passes over growing per-layer caches (offline_cache.h): whole-clip recognition
// prefills a padded batch of prompts and steps every lane together, each lane with its own adapter.
#include <climits>

#include "engine/decoder/qwen3_decoder.h"
#include "engine/decoder/qwen_attention.h"
#include "platform/base/check.h"

namespace tamsel::engine {

mx::array QwenAttention::forwardOffline(const mx::array& x, OfflineCache& cache, const OfflineMask& mask, int64_t layer,
                                        const std::vector<std::shared_ptr<const DecoderAdapter>>& adapters) {
  // Separate projections (never the fused one), so that each gets its own per-lane delta.
  auto projected = [&](const mx::nn::Linear& linear, const char* name) {
    mx::array y = linear(x);
    if (auto delta = DecoderAdapter::lanes(adapters, layer, name, x, linear.shape().first)) y = mx::add(y, *delta);
    return y;
  };
  Heads h = heads(projected(*wq(), "q_proj"), projected(*wk(), "k_proj"), projected(*wv(), "v_proj"));
  const int64_t offset = cache.offset();
  TAMSEL_CHECK(offset <= INT_MAX, "offline attention: a cache offset within 32 bits");
  auto [keys, values] = cache.update(rope(h.k, int(offset)), h.v);
  const mx::array queries = rope(h.q, int(offset));
  mx::array attention =
      mask.additive ? mx::fast::scaled_dot_product_attention(queries, keys, values, scale, *mask.additive)
                    : mx::fast::scaled_dot_product_attention(queries, keys, values, scale, mask.causal ? "causal" : "");
  const mx::array input = merged(attention);
  mx::array out = (*wo())(input);
  if (auto delta = DecoderAdapter::lanes(adapters, layer, "o_proj", input, wo()->shape().first)) out = mx::add(out, *delta);
  return out;
}

mx::array Qwen3Decoder::forwardOffline(const mx::array& x, const std::vector<OfflineCache*>& caches,
                                       const OfflineMask& mask,
                                       const std::optional<std::vector<std::shared_ptr<const DecoderAdapter>>>& adapters,
                                       const OfflineCapture& capture) {
  TAMSEL_CHECK(int64_t(caches.size()) == config.nLayers, "offline decoder pass: one cache per layer");
  const auto slots = adapters.value_or(std::vector<std::shared_ptr<const DecoderAdapter>>(size_t(x.shape(0))));
  TAMSEL_CHECK(int64_t(slots.size()) == x.shape(0), "offline decoder pass: one adapter slot per lane");
  mx::array h = x;
  const auto blocks = layers();
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto& block = *blocks[i];
    TAMSEL_CHECK(caches[i] != nullptr, "offline decoder pass: a cache for every layer");
    const auto& inputNorm = *block.inputLayerNorm();
    const mx::array n = mx::fast::rms_norm(h, inputNorm.weight(), inputNorm.eps);
    h = mx::add(h, block.attention()->forwardOffline(n, *caches[i], mask, int64_t(i), slots));
    const auto& postNorm = *block.postAttentionLayerNorm();
    h = mx::add(h, block.mlp(mx::fast::rms_norm(h, postNorm.weight(), postNorm.eps), slots, int64_t(i)));
    if (capture) capture(int64_t(i), h);
  }
  return mx::fast::rms_norm(h, finalNorm()->weight(), finalNorm()->eps);
}

}  // namespace tamsel::engine
