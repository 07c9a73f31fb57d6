#pragma once
// BatchPulseLoop: several lanes decoded over one shared ring cache, one batch row per lane. Every lane
// sees the same scaffold and the same audio slots (each batch row may hold its own audio rows); each
// keeps its own text in its own batch row. A pulse writes the audio, bridge and task prefix for all lanes
// with one forward each, rewinds and replays every lane's recent text in one ragged forward, then decodes
// all lanes together, one token per lane per step, until each stops (end token, its cap, or a strict
// repetition). A reduced pulse loop beside the per-lane design: no biases, drafts, adapters, freeze line,
// restarts or verification, and no pending forwards. Misuse of its contracts stops the process.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/decoder/qwen3_decoder.h"
#include "engine/decoder/ring_kv_cache.h"
#include "mx/mx.h"

namespace tamsel::engine {

class BatchPulseLoop {
 public:
  struct Lane {
    std::vector<int32_t> committedTokens;
    std::vector<int64_t> tokenPulseStamps;
    int64_t textFirstLive = 0;  // first committed index whose text slot is resident
    int64_t textCount = 0;      // live text tokens from there on
  };
  struct Shape {
    int64_t tfl = 0, kept = 0, generated = 0;
    bool operator==(const Shape&) const = default;
  };

  // One lane per batch row of the cache.
  BatchPulseLoop(std::shared_ptr<Qwen3Decoder> decoder, std::shared_ptr<RingKVCache> cache);

  int64_t rewindDepth = 4;
  int64_t textReplayDepth = 4;  // at least 1 is used
  int64_t maxTokensPerPulse = 45;
  int32_t eosTokenID = 151643;
  int64_t repetitionGuardWindow = 6;
  std::optional<int64_t> audioReplayLookback;  // none: every resident audio row is rewritten
  bool profile = false;
  double prefillSeconds = 0, replaySeconds = 0, decodeSeconds = 0;
  int64_t decodeSteps = 0;  // batched decoding forwards of pulses
  std::vector<Lane> lanes;
  int64_t pulseIndex = 0;
  std::vector<Shape> lastShape;  // per lane, after the last pulse
  const std::shared_ptr<RingKVCache> cache;
  const std::shared_ptr<Qwen3Decoder> decoder;
  std::optional<mx::array> liveAudioHiddens;  // [lanes, rows, hidden], newest last
  std::vector<int32_t> bridgeTokens, taskPrefixTokens;

  // The three lengths must equal the layout's prefix, bridge and task-prefix slots (a task prefix is needed).
  void initializeScaffold(const std::vector<int32_t>& prefixIDs, const std::vector<int32_t>& bridgeIDs,
                          const std::vector<int32_t>& taskPrefixIDs);
  // audioHiddens [lanes, n, hidden]: its first replaceRows rows replace the newest resident rows.
  void pulse(const mx::array& audioHiddens, int64_t replaceRows);
  // Decodes on without audio, at most maxDrainPulses pulses; a lane that decodes nothing in one stops.
  void drain(int64_t maxDrainPulses);
  // The lane's first committed index whose audio is still resident (as PulseLoop::textFirstLive).
  int64_t textFirstLive(const Lane& lane) const;

 private:
  int64_t textSlot(int64_t index) const;
  // Every lane writes the same slots over its own text window.
  RingKVCache::KVPlan shared(const std::vector<int64_t>& slots) const;
  mx::array embedShared(const std::vector<int32_t>& ids) const;
  mx::array embedRagged(const std::vector<std::vector<int32_t>>& tokens, int64_t width) const;
  mx::array writeShared(const std::vector<int32_t>& ids, int64_t firstSlot);
  // The seed of every lane: its last replayed row, or the shared seed for a lane replaying nothing.
  mx::array mixSeed(const mx::array& sharedSeed, const std::vector<std::vector<int32_t>>& replay,
                    const std::vector<std::vector<int64_t>>& slots);
  // Tokens decoded per lane; `allowed` none: every lane, with the repetition guard and counted steps.
  std::vector<int64_t> generate(mx::array seed, const std::vector<bool>* allowed);
};

}  // namespace tamsel::engine
