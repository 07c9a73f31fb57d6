#pragma once
// The record of the pulse in flight (PulseLoop::Inflight), shared by the pulse loop's sources: the begin
// and the driving of a pulse (pulse_loop.cpp), and its verification and decoding steps
// (pulse_decisions.cpp).
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/streaming/pulse_loop.h"

namespace tamsel::engine {

struct PulseLoop::Inflight {
  struct Waiting {
    enum class Kind { verify, seed, step } kind;
    int64_t rows = 0;
    std::vector<int32_t> stepRows;  // a step's input tokens
  };
  std::shared_ptr<Qwen3Decoder> decoder;
  std::shared_ptr<RingKVCache> cache;
  TokenObserver onToken;
  double pulseStart = 0, stageStart = 0;
  PulseWork work;
  std::optional<Waiting> waiting;
  std::vector<mx::array> queued;
  std::vector<int64_t> queuedSlots;
  std::vector<TimingRow> queuedRows;
  std::vector<std::optional<int32_t>> queuedTokens;
  std::optional<std::pair<std::vector<TimingRow>, std::vector<std::optional<int32_t>>>> pendingRecord;
  int64_t evict = 0, tfl = 0;
  bool redecode = false;
  int64_t actualRewind = 0;
  std::vector<int32_t> previousLive;
  std::vector<int64_t> previousStamps;
  int64_t keptCount = 0, replayStart = 0, anchor = 0;
  bool verifying = false;
  int64_t accepted = 0;
  std::vector<mx::array> acceptedHiddens;
  // The row the first decision starts from, with the head's output on it where the check computed it.
  struct Seed {
    mx::array hidden;
    std::optional<mx::array> logits = std::nullopt;
  };
  std::optional<Seed> seedCandidate;
  int64_t liveCount = 0, context = 0, maxGen = 0;
  PulseStop stop = PulseStop::burst;
  std::vector<int32_t> generated;
  std::vector<mx::array> hiddens;
  int64_t guardWindow = 0;
  std::vector<int32_t> recentTokens;
  bool stampPrefixMatches = false;
  std::optional<mx::array> seedHidden;
  int32_t tokenID = 0;
  std::vector<int32_t> guesses;  // fed behind tokenID in the next step
};

}  // namespace tamsel::engine
