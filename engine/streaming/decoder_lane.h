#pragma once
// DecoderLane: one decoder over a session's encoder rows: its ring cache, its pulse loop and the prompt
// prefix rows written ahead of the audio. Lane 0 is the session's own; captions and translation add
// lanes over the same rows.
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/decoder/ring_kv_cache.h"
#include "engine/streaming/pulse_loop.h"
#include "mx/mx.h"

namespace tamsel::engine {

struct DecoderLane {
  explicit DecoderLane(std::shared_ptr<RingKVCache> cache) : cache(std::move(cache)) {}

  std::shared_ptr<RingKVCache> cache;
  PulseLoop pulseLoop;
  std::optional<mx::array> prefixEmbeds;  // [1, prefix rows, hidden]; none: the streaming prefix ids

  // Encoder rows handed to the lane and not yet decoded: rows [start, start + rows.shape(1)).
  struct PendingHand {
    int64_t start = 0;
    mx::array rows;  // [1, n, outputDim]
  };
  std::optional<PendingHand> pendingHand;
};

}  // namespace tamsel::engine
