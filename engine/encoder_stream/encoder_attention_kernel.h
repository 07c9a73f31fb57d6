#pragma once
// EncoderAttentionKernel: attention of a streaming tail's queries over the frozen keys and values of
// a frozen store (read in place, in the store's slot order) and the tail's own keys and values (read
// straight from the fused projection's output), in one kernel ("tamsel_encoder_attention"). Heads are
// 64 wide; the batch is 1.
#include <cstdint>
#include <optional>

#include "engine/encoder_stream/encoder_frozen_store.h"
#include "mx/mx.h"

namespace tamsel::engine {

struct EncoderAttentionKernel {
  // qkv [1, L, 3 · nHeads · 64]: per row the query block, the key block, the value block.
  // prefix: frozen storage [1, nHeads, PS, 64] of which the first `rows` rows are read.
  // mask: optional additive mask of L · (P + L) values laid out [L, P + L] (prefix keys first).
  // Result [1, L, nHeads · 64] in qkv's dtype; the scale is applied to the queries.
  static mx::array apply(const mx::array& qkv, const std::optional<FrozenStorage>& prefix,
                         const std::optional<mx::array>& mask, int64_t nHeads, float scale);
};

}  // namespace tamsel::engine
