// The pulse loop's drain at finish: short rounds after the last audio, each re-seeded from the committed
// text in the ring and decoding greedily until the end token.
#include "engine/streaming/pulse_loop.h"

#include <algorithm>
#include <limits>

#include "platform/base/check.h"

namespace tamsel::engine {

std::vector<PulseResult> PulseLoop::drain(Qwen3Decoder& decoder, RingKVCache& cache, int64_t maxDrainPulses,
                                         const TokenObserver& onToken) {
  TAMSEL_CHECK(!inflight_, "pulse loop: a drain during a pulse");
  writeTail();  // the rounds read the ring as the last pulse leaves it
  TAMSEL_CHECK(maxDrainPulses >= 0 && cache.layout().textSlots > drainTextReserve,
               "pulse loop: a drain needs a text window wider than its reserve");
  lastDrainRounds_.clear();
  std::vector<PulseResult> results;
  const RingLayout& layout = cache.layout();
  const int64_t T = layout.textSlots;
  const auto slotOf = [&](int64_t position) { return layout.textBase() + position % T; };
  const auto ids = [](const std::vector<int32_t>& list) {
    return mx::array(list.begin(), {1, int32_t(list.size())}, mx::int32);
  };
  // One forward of tokens into slots, recorded for word timing.
  const auto feed = [&](const std::vector<int32_t>& tokens, const std::vector<int64_t>& slots,
                        std::vector<TimingRow> timing, bool withTokens) {
    const mx::array out = decoder.forward(decoder.embed(ids(tokens)), slots, cache, adapter_);
    if (timingCapture) {
      std::vector<std::optional<int32_t>> recorded(tokens.size());
      if (withTokens) std::copy(tokens.begin(), tokens.end(), recorded.begin());
      timingCapture->record(timing, recorded, out);
    }
    return out;
  };
  for (int64_t round = 0; round < maxDrainPulses; ++round) {
    const int64_t m = int64_t(committedTokens_.size());
    const int64_t h = std::max(textFirstLive(cache), m - (T - drainTextReserve));
    const int64_t o = freezeLine(h);
    const int64_t t = m - o;
    const std::optional<int64_t> budget = runawayBudget();
    const int64_t rate = budget ? std::max<int64_t>(0, *budget - m) : std::numeric_limits<int64_t>::max();
    const int64_t F = T - (o - h) - t;
    const int64_t bound = std::min(F, maxTokensPerPulse);
    const int64_t G = std::min(rate, bound);
    PulseStop stop = rate < bound ? PulseStop::rate : maxTokensPerPulse < F ? PulseStop::burst : PulseStop::capacity;
    textWriteHigh_ = std::max(textWriteHigh_, o + t + G - 1);
    const int64_t k = std::max(frozenContext, t == 0 && o != 0 && restartAnchor ? int64_t(1) : int64_t(0));
    const int64_t v = textWriteHigh_ + 1 - T;
    const int64_t e = std::min(h, std::max({int64_t(0), v, h - k}));
    const bool repeatsEnd = round == 0 && endDecision_ && !exactRoad && !timingCapture && endDecision_->cache == &cache &&
                            endDecision_->committed == m && endDecision_->textFirstLive == e &&
                            endDecision_->textCount == (o - e) + t;
    cache.textFirstLive = e;
    cache.textCount = (o - e) + t;
    cache.rebuildLogMap();
    noteDecodeStart(cache.textCount);
    if (repeatsEnd) {
      PulseResult result;
      result.pulseIndex = pulseIndex_;
      result.audioRowsTotal = totalAudioRows_;
      result.keptTokens = t;
      result.textFirstLive = o;
      results.push_back(std::move(result));
      lastDrainRounds_.push_back(DrainRound{pulseIndex_, 0, G, F, budget ? std::optional<int64_t>(rate) : std::nullopt,
                                            G > 0 ? PulseStop::eos : stop});
      pulseAudioEnd_.push_back(totalAudioRows_);
      pulseIndex_ += 1;
      drainsLeftOut_ += 1;
      break;
    }
    // Scaffold refresh: the task prefix, or the bridge without one.
    const bool task = !taskPrefixTokens_.empty();
    const std::vector<int32_t>& scaffold = task ? taskPrefixTokens_ : bridgeTokens_;
    std::vector<int64_t> scaffoldSlots;
    for (int64_t i = 0; i < int64_t(scaffold.size()); ++i)
      scaffoldSlots.push_back((task ? layout.taskPrefixBase() : layout.bridgeBase()) + i);
    TAMSEL_CHECK(!scaffold.empty(), "pulse loop: a drain without scaffold tokens");
    // Seed: the replayed tail, or the anchor, behind the scaffold. Both go through one forward (one pass
    // over the weights; each row's keys, values and state as in a forward of its own, since every row
    // attends only to the slots before it), or two on the exact road.
    std::vector<int32_t> seedTokens;
    std::vector<int64_t> seedSlots;
    std::vector<TimingRow> seedTiming;
    if (t > 0) {
      const int64_t r = std::min(std::max<int64_t>(textReplayDepth, 1), t);
      for (int64_t q = o + t - r; q < o + t; ++q) {
        seedTokens.push_back(committedTokens_[size_t(q)]);
        seedSlots.push_back(slotOf(q));
        seedTiming.push_back(TimingRow::text(q));
      }
    } else if (o - e >= 1) {
      seedTokens = {committedTokens_[size_t(o - 1)]};
      seedSlots = {slotOf(o - 1)};
      seedTiming = {TimingRow::text(o - 1)};
      anchoredRestarts_ += 1;
      contextSeeds_ += 1;
    }
    std::vector<TimingRow> scaffoldTiming(scaffold.size(), TimingRow::scaffold());
    const mx::array out = [&] {
      if (seedTokens.empty() || exactRoad) {
        const mx::array written = feed(scaffold, scaffoldSlots, scaffoldTiming, false);
        return seedTokens.empty() ? written : feed(seedTokens, seedSlots, seedTiming, true);
      }
      std::vector<int32_t> tokens = scaffold;
      tokens.insert(tokens.end(), seedTokens.begin(), seedTokens.end());
      std::vector<int64_t> slots = scaffoldSlots;
      slots.insert(slots.end(), seedSlots.begin(), seedSlots.end());
      const mx::array both = decoder.forward(decoder.embed(ids(tokens)), slots, cache, adapter_);
      if (timingCapture) {
        std::vector<std::optional<int32_t>> recorded(scaffold.size());
        recorded.insert(recorded.end(), seedTokens.begin(), seedTokens.end());
        std::vector<TimingRow> timing = scaffoldTiming;
        timing.insert(timing.end(), seedTiming.begin(), seedTiming.end());
        timingCapture->record(timing, recorded, both);
      }
      return both;
    }();
    if (seedTokens.empty() && o != 0) {
      bareRestarts_ += 1;
      if (restartStarts_.empty() || restartStarts_.back() != o) restartStarts_.push_back(o);
    }
    mx::array seed = mx::slice(out, {0, out.shape(1) - 1, 0}, {1, out.shape(1), out.shape(2)});
    PulseResult result;
    result.pulseIndex = pulseIndex_;
    result.audioRowsTotal = totalAudioRows_;
    result.keptTokens = t;
    result.textFirstLive = o;
    while (int64_t(result.tokens.size()) < G) {
      const int32_t token = argmaxRows(biased(decoder.lmHead(seed), int64_t(committedTokens_.size())))[0];
      if (token == eosTokenID) {
        stop = PulseStop::eos;
        break;
      }
      const int64_t p = int64_t(committedTokens_.size());
      cache.textCount = (o - e) + t + int64_t(result.tokens.size()) + 1;
      cache.rebuildLogMap();
      result.tokens.push_back(token);
      result.hiddens.push_back(seed);
      committedTokens_.push_back(token);
      tokenPulseStamps_.push_back(pulseIndex_);
      if (onToken) onToken(token, seed);
      seed = feed({token}, {slotOf(p)}, {TimingRow::text(p)}, true);
    }
    result.generatedTokens = int64_t(result.tokens.size());
    lastDrainRounds_.push_back(DrainRound{pulseIndex_, result.generatedTokens, G, F,
                                          budget ? std::optional<int64_t>(rate) : std::nullopt, stop});
    results.push_back(std::move(result));
    // A round is a pulse without audio: its entry keeps one audio end per pulse index.
    pulseAudioEnd_.push_back(totalAudioRows_);
    pulseIndex_ += 1;
    if (results.back().tokens.empty()) break;
  }
  endDecision_.reset();
  return results;
}

}  // namespace tamsel::engine
