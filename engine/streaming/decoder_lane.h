#pragma once
// DecoderLane: one decoder over a session's encoder rows: its ring cache, its pulse loop, the prompt
// rows written ahead of the audio and the rows handed to it and not yet decoded. Lane 0 is the session's
// own; captions and translation add lanes over the same rows, each decoding into its own ring.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/decoder/qwen3_decoder.h"
#include "engine/decoder/ring_kv_cache.h"
#include "engine/offline/head_word_timer.h"
#include "engine/streaming/pulse_loop.h"
#include "mx/mx.h"

namespace tamsel::engine {

class DecoderLane {
 public:
  static constexpr int64_t bridgeSlots = 6;

  // A fresh pulse loop ending on 151645, rewinding 8 tokens and deciding at most 45 per pulse.
  DecoderLane(std::shared_ptr<RingKVCache> cache, std::vector<int32_t> prefixIDs, std::vector<int32_t> bridgeIDs,
              std::vector<int32_t> taskPrefixIDs);
  DecoderLane(const DecoderLane&) = delete;
  DecoderLane& operator=(const DecoderLane&) = delete;

  // Writes prefix, bridge and task prefix into the cache once.
  void ensureScaffold(Qwen3Decoder& decoder);
  // Takes a scaffold built elsewhere; only before the lane built its own.
  void adoptScaffold(const std::vector<LayerKV>& layers);
  // Rows [1, n, width] from session row `start` on: the rows the lane can no longer replace are dropped,
  // the rest replace the pending rows from their start on.
  void queueHand(int64_t start, const mx::array& rows);
  // Back to a lane that has seen no audio (its scaffold is rebuilt at the next hand).
  void reset();

  // The word timer; setting it points the pulse loop's timing capture at the timer's.
  const std::shared_ptr<HeadWordTimer>& wordTimer() const { return wordTimer_; }
  void setWordTimer(std::shared_ptr<HeadWordTimer> timer);
  // Ready-made prefix rows used instead of embedding prefixIDs; only before the scaffold is built.
  const std::optional<mx::array>& prefixEmbeds() const { return prefixEmbeds_; }
  void setPrefixEmbeds(std::optional<mx::array> rows);

  const std::vector<int32_t>& committedTokens() const { return pulseLoop.committedTokens(); }
  int64_t textFirstLive() const { return pulseLoop.textFirstLive(*cache); }
  // Tokens below this index are never rewound.
  int64_t frozenTextEnd() const { return std::max(pulseLoop.frozenEnd(), textFirstLive()); }
  // The session row one past the lane's newest audio row.
  int64_t rowsEnd() const { return rowBase.value_or(0) + pulseLoop.totalAudioRows(); }
  // The earliest session row the lane may still take (its replaceable window, or its pending rows).
  std::optional<int64_t> need() const;

  const std::shared_ptr<RingKVCache> cache;
  const std::vector<int32_t> prefixIDs, bridgeIDs, taskPrefixIDs;
  PulseLoop pulseLoop;
  bool scaffoldReady = false;
  std::optional<int64_t> rowBase;  // session row of the lane's first audio row
  struct PendingHand {
    int64_t start = 0;
    mx::array rows;  // [1, n, width]
  };
  std::optional<PendingHand> pendingHand;
  std::function<bool(bool final)> pulseGate;  // none: always decode
  int64_t deferredPulses = 0;
  std::function<void(const PulseResult&)> onPulse;
  std::function<void(const std::vector<LayerKV>&)> onScaffold;  // one shot, right after the scaffold is built

 private:
  std::optional<mx::array> prefixEmbeds_;
  std::shared_ptr<HeadWordTimer> wordTimer_;
};

}  // namespace tamsel::engine
