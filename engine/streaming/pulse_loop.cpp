// The pulse loop: its state and lifecycle, the begin of a pulse (audio ring update, audio prefill,
// scaffold refresh, freeze line, rewind and replay depth, tail verification) and the driving of a pulse.
// The verification and decoding steps are in pulse_decisions.cpp, the drain at finish in pulse_drain.cpp.
#include "engine/streaming/pulse_loop.h"
#include "engine/streaming/pulse_inflight.h"
#include "engine/streaming/pulse_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/base/check.h"
#include "platform/os/clock.h"
#include "platform/os/json.h"

namespace tamsel::engine {
namespace {

using pulse::rowRange;
using pulse::now;

int64_t rowsFor(double seconds) { return int64_t(std::llround(seconds / PulseLoop::secondsPerRow)); }

// The adaptive depth for the tokens the last pulse produced beyond what it rewound.
int64_t adaptiveStep(int64_t lastGen) { return lastGen <= 0 ? 1 : lastGen <= 2 ? 2 : lastGen <= 4 ? 4 : 8; }

}  // namespace

std::string_view rawValue(PulseStop stop) {
  switch (stop) {
    case PulseStop::eos: return "eos";
    case PulseStop::livePeriod: return "livePeriod";
    case PulseStop::repetition: return "repetition";
    case PulseStop::capacity: return "capacity";
    case PulseStop::burst: return "burst";
    case PulseStop::rate: return "rate";
    case PulseStop::line: return "line";
    case PulseStop::abandoned: return "abandoned";
  }
  return {};
}

std::optional<PulseStop> pulseStopNamed(std::string_view text) {
  for (const auto stop : {PulseStop::eos, PulseStop::livePeriod, PulseStop::repetition, PulseStop::capacity,
                          PulseStop::burst, PulseStop::rate, PulseStop::line, PulseStop::abandoned})
    if (rawValue(stop) == text) return stop;
  return std::nullopt;
}

std::string DrainRound::json() const {
  nlohmann::json j{{"pulseIndex", pulseIndex},     {"generatedTokens", generatedTokens},
                   {"maxGeneration", maxGeneration}, {"freeTextSlots", freeTextSlots},
                   {"stop", std::string(rawValue(stop))}};
  if (rateBudget) j["rateBudget"] = *rateBudget;
  return platform::plainJSON(j).value_or("");
}

PulseLoop::PulseLoop() = default;
PulseLoop::~PulseLoop() = default;

void PulseLoop::setAdapter(std::shared_ptr<const DecoderAdapter> adapter) {
  TAMSEL_CHECK(!ringWritten_ || adapter == adapter_, "pulse loop: the adapter changes after the scaffold is written");
  adapter_ = std::move(adapter);
}

mx::array PulseLoop::embed(const std::vector<int32_t>& ids) const {
  TAMSEL_CHECK(inflight_ != nullptr, "pulse loop: tokens embedded outside a pulse");
  return inflight_->decoder->embed(mx::array(ids.begin(), {1, int32_t(ids.size())}, mx::int32));
}

int64_t PulseLoop::textSlot(int64_t position) const {
  const RingLayout& layout = inflight_->cache->layout();
  TAMSEL_CHECK(layout.textSlots > 0 && position >= 0, "pulse loop: a text slot without a text window");
  return layout.textBase() + position % layout.textSlots;
}

int64_t PulseLoop::audioSlot(int64_t row) const {
  const RingLayout& layout = inflight_->cache->layout();
  TAMSEL_CHECK(layout.audioSlots > 0 && row >= 0, "pulse loop: an audio slot without an audio ring");
  return layout.audioBase() + row % layout.audioSlots;
}

// --- Scaffold and reset --------------------------------------------------------------------------------

void PulseLoop::initializeScaffold(const mx::array& prefix, std::vector<int32_t> bridgeIDs,
                                   std::vector<int32_t> taskPrefixIDs, Qwen3Decoder& decoder, RingKVCache& cache) {
  writeTail();
  const RingLayout& layout = cache.layout();
  TAMSEL_CHECK(prefix.ndim() == 3 && prefix.shape(1) == layout.prefixSlots &&
                   int64_t(bridgeIDs.size()) == layout.bridgeSlots &&
                   int64_t(taskPrefixIDs.size()) == layout.taskPrefixSlots,
               "pulse loop: the scaffold's rows differ from the cache layout");
  ringWritten_ = true;
  bridgeTokens_ = std::move(bridgeIDs);
  taskPrefixTokens_ = std::move(taskPrefixIDs);
  auto slots = [](int64_t base, int64_t count) {
    std::vector<int64_t> s(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) s[size_t(i)] = base + i;
    return s;
  };
  auto ids = [](const std::vector<int32_t>& list) {
    return mx::array(list.begin(), {1, int32_t(list.size())}, mx::int32);
  };
  std::vector<mx::array> outputs;
  cache.rebuildLogMap();
  if (layout.prefixSlots > 0) outputs.push_back(decoder.forward(prefix, slots(0, layout.prefixSlots), cache, adapter_));
  if (!bridgeTokens_.empty()) {
    cache.rebuildLogMap();
    outputs.push_back(decoder.forward(decoder.embed(ids(bridgeTokens_)), slots(layout.bridgeBase(), layout.bridgeSlots),
                                      cache, adapter_));
  }
  if (!taskPrefixTokens_.empty()) {
    cache.rebuildLogMap();
    outputs.push_back(decoder.forward(decoder.embed(ids(taskPrefixTokens_)),
                                      slots(layout.taskPrefixBase(), layout.taskPrefixSlots), cache, adapter_));
  }
  std::vector<mx::array> written;
  for (const auto& layer : cache.layers) {
    written.push_back(layer.keys);
    written.push_back(layer.values);
  }
  mx::eval(written);
}

void PulseLoop::adoptScaffold(std::vector<int32_t> bridgeIDs, std::vector<int32_t> taskPrefixIDs, RingKVCache& cache) {
  writeTail();
  TAMSEL_CHECK(int64_t(bridgeIDs.size()) == cache.layout().bridgeSlots &&
                   int64_t(taskPrefixIDs.size()) == cache.layout().taskPrefixSlots,
               "pulse loop: the adopted scaffold's rows differ from the cache layout");
  ringWritten_ = true;
  bridgeTokens_ = std::move(bridgeIDs);
  taskPrefixTokens_ = std::move(taskPrefixIDs);
  cache.rebuildLogMap();
}

void PulseLoop::reset() {
  TAMSEL_CHECK(!inflight_, "pulse loop: reset during a pulse");
  unwrittenTail_.reset();
  endDecision_.reset();
  drainsLeftOut_ = 0;
  lastDrainRounds_.clear();
  ringWritten_ = false;
  committedTokens_.clear();
  confirmedTokens_ = confirmedAudioRows_ = 0;
  runawayStops_ = 0;
  tokenPulseStamps_.clear();
  pulseAudioEnd_.clear();
  totalAudioRows_ = 0;
  liveAudioHiddens_.reset();
  pendingAudio_.clear();
  pulseIndex_ = 0;
  lastGen_ = 0;
  commit_ = {};
  audioPrefillSeconds_ = replaySeconds_ = decodeSeconds_ = 0;
  pulseSeconds_.clear();
  verifiedTokens_ = revisedTokens_ = livePeriodStops_ = anchoredRestarts_ = 0;
  freezeEnd_ = commitEnd_ = 0;
  contextSeeds_ = bareRestarts_ = 0;
  restartStarts_.clear();
  headerOpenings_.clear();
  stallRedecodeFired_ = false;
  stallRedecodes_ = noProgressPulses_ = 0;
  unbelievableStops = 0;
  recentTextRows_ = {6};
  textWriteHigh_ = -1;
}

// --- Text ------------------------------------------------------------------------------------------------

int64_t PulseLoop::textFirstLive(const RingKVCache& cache) const {
  if (cache.audioCount() < 1) return 0;
  const int64_t slots = cache.layout().audioSlots;
  const int64_t oldest = (cache.audioWriteIndex() - cache.audioCount() + slots) % slots;
  const int64_t stamp = cache.audioMeta[size_t(oldest)].pulseStamp;
  const int64_t count = int64_t(committedTokens_.size());
  if (count == 0) return 0;
  const int64_t floor = count - cache.layout().textSlots;
  for (int64_t i = std::max<int64_t>(floor, 0); i < count; ++i)
    if (tokenPulseStamps_[size_t(i)] >= stamp) return i;
  return count;
}

std::vector<int32_t> PulseLoop::finalizedText(const RingKVCache& cache) const {
  const int64_t first = textFirstLive(cache);
  return {committedTokens_.begin(), committedTokens_.begin() + first};
}

std::vector<int32_t> PulseLoop::liveText(const RingKVCache& cache) const {
  const int64_t first = textFirstLive(cache);
  return {committedTokens_.begin() + first, committedTokens_.end()};
}

void PulseLoop::commit(int64_t through) {
  commitEnd_ = std::max(commitEnd_, std::min(int64_t(committedTokens_.size()), through));
}

void PulseLoop::writeTail() {
  TAMSEL_CHECK(!inflight_, "pulse loop: a pulse's tail written during a pulse");
  forwardTail();
}

void PulseLoop::forwardTail() {
  if (!unwrittenTail_) return;
  const UnwrittenTail tail = std::move(*unwrittenTail_);
  unwrittenTail_.reset();
  const mx::array row = tail.decoder->embed(mx::array(&tail.token, {1, 1}, mx::int32));
  tail.decoder->forward(row, {tail.slot}, *tail.cache, adapter_).eval();
}

bool PulseLoop::tailStaysLive(const RingKVCache& ring, int64_t fresh) const {
  const int64_t i = unwrittenTail_->index;
  if (unwrittenTail_->cache.get() != &ring || i != int64_t(committedTokens_.size()) - 1 || commitEnd_ > i) return false;
  // The coming evict line (textFirstLive once the fresh rows take their audio slots) stays at or below
  // the tail where the oldest audio row left is no newer than the tail's pulse.
  const int64_t slots = ring.layout().audioSlots;
  const int64_t count = std::min(ring.audioCount() + fresh, slots);
  const int64_t oldest = ring.audioWriteIndex() + fresh - count;
  if (count > 0) {
    const int64_t stamp = oldest >= ring.audioWriteIndex() ? pulseIndex_ : ring.audioMeta[size_t(oldest % slots)].pulseStamp;
    if (tokenPulseStamps_[size_t(i)] < stamp) return false;
  }
  // The freeze line by age stops at the first token whose pulse's audio is recent enough.
  if (freezeSeconds) {
    const int64_t stamp = tokenPulseStamps_[size_t(i)];
    const int64_t limit = totalAudioRows_ + fresh - rowsFor(*freezeSeconds);
    if (stamp >= 0 && stamp < int64_t(pulseAudioEnd_.size()) && pulseAudioEnd_[size_t(stamp)] <= limit) return false;
  }
  return true;
}

std::optional<int64_t> PulseLoop::heldMarkIndex() const {
  const int64_t count = int64_t(committedTokens_.size());
  if (!holdLiveMark || count == 0 || !isSentenceMark(committedTokens_.back()) || freezeEnd_ >= count)
    return std::nullopt;
  return count - 1;
}

std::optional<int64_t> PulseLoop::runawayBudget() const {
  if (!runawayTokensPerSecond) return std::nullopt;
  const double allowed = std::ceil(*runawayTokensPerSecond * double(totalAudioRows_ - confirmedAudioRows_) * secondsPerRow);
  return confirmedTokens_ + 4 + int64_t(allowed);
}

bool PulseLoop::detectRepetition(std::span<const int32_t> t) {
  const size_t n = t.size();
  if (n <= 3) return false;
  const auto at = [&](size_t k) { return t[n - k]; };  // k-th from the end
  return (at(1) == at(2) && at(2) == at(3)) || (at(1) == at(3) && at(2) == at(4));
}

bool PulseLoop::detectLoop(std::span<const int32_t> t) {
  const size_t n = t.size();
  if (n <= 3) return false;
  const auto at = [&](size_t k) { return t[n - k]; };
  if (at(1) == at(2) && at(2) == at(3) && at(3) == at(4)) return true;
  if (n <= 5) return false;
  if (at(1) == at(3) && at(3) == at(5) && at(2) == at(4) && at(4) == at(6)) return true;
  if (n <= 8 || at(1) != at(4)) return false;
  return at(1) == at(7) && at(2) == at(5) && at(5) == at(8) && at(3) == at(6) && at(6) == at(9);
}

int64_t PulseLoop::freezeLine(int64_t evict) {
  if (!freezeSeconds) return std::max(evict, commitEnd_);
  const int64_t limit = totalAudioRows_ - rowsFor(*freezeSeconds);
  const int64_t count = int64_t(committedTokens_.size());
  int64_t i = std::max({evict, freezeEnd_, commitEnd_});
  while (i < count) {
    const int64_t stamp = tokenPulseStamps_[size_t(i)];
    if (stamp < 0 || stamp >= int64_t(pulseAudioEnd_.size()) || pulseAudioEnd_[size_t(stamp)] > limit) break;
    ++i;
  }
  freezeEnd_ = holdBackMark(i, evict);
  return freezeEnd_;
}

int64_t PulseLoop::holdBackMark(int64_t index, int64_t evict) const {
  const int64_t count = int64_t(committedTokens_.size());
  if (holdLiveMark && index == count && std::max(evict, commitEnd_) < index && isSentenceMark(committedTokens_[size_t(index - 1)]))
    return index - 1;
  return index;
}

int64_t PulseLoop::recentTokens(double seconds, int64_t live) const {
  if (live < 1) return 0;
  const int64_t threshold = totalAudioRows_ - rowsFor(seconds);
  int64_t passed = 0;
  for (int64_t i = int64_t(committedTokens_.size()) - 1; i >= 0 && passed < live; --i) {
    const int64_t stamp = tokenPulseStamps_[size_t(i)];
    if (stamp < 0 || stamp >= int64_t(pulseAudioEnd_.size()) || pulseAudioEnd_[size_t(stamp)] <= threshold) break;
    ++passed;
  }
  return passed;
}

// --- Prefill ---------------------------------------------------------------------------------------------

mx::array PulseLoop::timedPrefill(const mx::array& input, const std::vector<int64_t>& slots) {
  TAMSEL_CHECK(inflight_ != nullptr, "pulse loop: a prefill outside a pulse");
  Inflight& f = *inflight_;
  if (!profile) return f.decoder->forward(input, slots, *f.cache, adapter_);
  input.eval();
  const double t0 = now();
  mx::array out = f.decoder->forward(input, slots, *f.cache, adapter_);
  const double t1 = now();
  out.eval();
  f.work.forwardBuildSeconds += t1 - t0;
  f.work.forwardEvalSeconds += now() - t1;
  return out;
}

std::optional<mx::array> PulseLoop::prefill(const mx::array& rows, std::vector<int64_t> slots,
                                            std::vector<TimingRow> timing, std::vector<std::optional<int32_t>> tokens) {
  TAMSEL_CHECK(inflight_ != nullptr, "pulse loop: a prefill outside a pulse");
  Inflight& f = *inflight_;
  if (tokens.empty()) tokens.resize(timing.size());
  if (fusePrefill) {
    f.queued.push_back(rows);
    f.queuedSlots.insert(f.queuedSlots.end(), slots.begin(), slots.end());
    f.queuedRows.insert(f.queuedRows.end(), timing.begin(), timing.end());
    f.queuedTokens.insert(f.queuedTokens.end(), tokens.begin(), tokens.end());
    return std::nullopt;
  }
  f.work.prefillRows += int64_t(slots.size());
  f.work.prefillForwards += 1;
  mx::array out = timedPrefill(rows, slots);
  if (timingCapture) {
    TAMSEL_CHECK(int64_t(timing.size()) == out.shape(1), "pulse loop: timing rows differ from the forward's rows");
    timingCapture->record(timing, tokens, out);
  }
  return out;
}

void PulseLoop::writePending(int64_t textRows) {
  Inflight& f = *inflight_;
  recentTextRows_.push_back(textRows);
  if (recentTextRows_.size() > 3) recentTextRows_.erase(recentTextRows_.begin(), recentTextRows_.end() - 3);
  if (!fusePrefill || !prefillRowBudget || !liveAudioHiddens_) return;
  int64_t room = *prefillRowBudget - int64_t(f.queuedSlots.size()) - textRows;
  mx::array resident = *liveAudioHiddens_;
  const int64_t liveStart = totalAudioRows_ - resident.shape(1);
  const int64_t oldest = f.cache->audioWriteIndex() - f.cache->audioCount();
  while (room > 0 && !pendingAudio_.empty()) {
    Deferred entry = pendingAudio_.front();
    pendingAudio_.erase(pendingAudio_.begin());
    if (entry.start < liveStart) {
      const int64_t inside = entry.start + entry.rows.shape(1) - liveStart;
      if (inside <= 0) continue;
      entry.rows = rowRange(entry.rows, entry.rows.shape(1) - inside, entry.rows.shape(1));
      entry.start = liveStart;
    }
    const int64_t n = std::min<int64_t>(entry.rows.shape(1), room);
    const int64_t j = entry.start - liveStart;
    const mx::array part = mx::astype(rowRange(entry.rows, 0, n), resident.dtype());
    resident = mx::concatenate({rowRange(resident, 0, j), part, rowRange(resident, j + n, resident.shape(1))}, 1);
    std::vector<int64_t> slots;
    std::vector<TimingRow> timing;
    for (int64_t k = 0; k < n; ++k) {
      slots.push_back(audioSlot(oldest + j + k));
      timing.push_back(TimingRow::audio(entry.start + k));
    }
    prefill(part, std::move(slots), std::move(timing), {});
    f.work.refreshedRows += n;
    if (n < entry.rows.shape(1))
      pendingAudio_.insert(pendingAudio_.begin(), Deferred{entry.start + n, rowRange(entry.rows, n, entry.rows.shape(1))});
    room -= n;
  }
  resident.eval();
  liveAudioHiddens_ = resident;
}

// --- Begin ---------------------------------------------------------------------------------------------

int64_t PulseLoop::chooseRewind(int64_t live, int64_t frozen, int64_t committed) {
  Inflight& f = *inflight_;
  const int64_t cap = frozen > 0 ? std::max<int64_t>(0, live - 4) : live;
  const bool stallDue = stallRedecodeAfter >= 1 && noProgressPulses_ >= stallRedecodeAfter && !stallRedecodeFired_;
  f.redecode = stallDue && stallRedecodeKeep < live;
  int64_t requested = 0;
  if (rewindUnfrozen) {
    requested = live;
  } else if (f.redecode) {
    requested = std::min(stallRedecodeDepth, live - stallRedecodeKeep);
  } else {
    const int64_t recent = rewindSeconds ? recentTokens(*rewindSeconds, live) : 0;
    int64_t base = rewindDepth;
    if (adaptiveRewind) base = std::max(rewindDepth == 0 ? 0 : std::min(rewindDepth, adaptiveStep(lastGen_)), minimumRewind);
    requested = std::max(std::min(cap, recent), base);
  }
  const int64_t runaway = runawayTokensPerSecond ? committed - std::max(confirmedTokens_, frozen) : 0;
  return std::min(live, std::max(requested, std::min(cap, runaway)));
}

int64_t PulseLoop::chooseReplay() const {
  if (!adaptiveTextReplay) return std::max<int64_t>(1, textReplayDepth);
  if (textReplayDepth == 0) return 1;
  return std::max<int64_t>(1, std::min(textReplayDepth, adaptiveStep(lastGen_)));
}

PulseLoop::PendingForward PulseLoop::flush(bool verify, int64_t rows) {
  Inflight& f = *inflight_;
  TAMSEL_CHECK(!f.queued.empty(), "pulse loop: a forward with no rows");
  const mx::array input = f.queued.size() == 1 ? f.queued.front() : mx::concatenate(f.queued, 1);
  f.work.prefillRows += int64_t(f.queuedSlots.size());
  f.work.prefillForwards += 1;
  f.pendingRecord.emplace(std::move(f.queuedRows), std::move(f.queuedTokens));
  PendingForward forward{input, std::move(f.queuedSlots), true};
  f.queued.clear();
  f.queuedSlots.clear();
  f.queuedRows.clear();
  f.queuedTokens.clear();
  f.waiting = Inflight::Waiting{verify ? Inflight::Waiting::Kind::verify : Inflight::Waiting::Kind::seed, rows, {}};
  return forward;
}

std::optional<PulseLoop::PendingForward> PulseLoop::beginPulse(const mx::array& audioHiddens, int64_t replaceRows,
                                                                std::shared_ptr<Qwen3Decoder> decoder,
                                                                std::shared_ptr<RingKVCache> cache,
                                                                TokenObserver onToken) {
  // 1–2.
  TAMSEL_CHECK(!inflight_, "pulse loop: a pulse begun while one is in flight");
  TAMSEL_CHECK(decoder && cache, "pulse loop: a pulse without decoder or cache");
  endDecision_.reset();
  inflight_ = std::make_unique<Inflight>();
  Inflight& f = *inflight_;
  f.decoder = std::move(decoder);
  f.cache = std::move(cache);
  f.onToken = std::move(onToken);
  f.pulseStart = f.stageStart = now();
  RingKVCache& ring = *f.cache;
  const RingLayout& layout = ring.layout();
  const int64_t resident = liveAudioHiddens_ ? liveAudioHiddens_->shape(1) : 0;
  TAMSEL_CHECK(audioHiddens.ndim() == 3 && audioHiddens.shape(1) >= replaceRows && replaceRows >= 0 &&
                   replaceRows <= ring.audioCount() && replaceRows <= resident,
               "pulse loop: more rows replaced than the pulse brings or the ring holds");
  mx::array rows = audioHiddens;
  // 3–4. Deferred rows at or after the replaced start are replaced by this pulse's rows.
  const int64_t base = totalAudioRows_ - replaceRows;
  std::erase_if(pendingAudio_, [&](Deferred& entry) {
    const int64_t keep = std::min<int64_t>(entry.rows.shape(1), base - entry.start);
    if (keep <= 0) return true;
    if (keep < entry.rows.shape(1)) entry.rows = rowRange(entry.rows, 0, keep);
    return false;
  });
  // 5. Prefill budget: only replaced rows are ever deferred.
  if (prefillRowBudget) {
    const int64_t reserve = recentTextRows_.empty() ? 6 : *std::max_element(recentTextRows_.begin(), recentTextRows_.end());
    const int64_t room = *prefillRowBudget - int64_t(bridgeTokens_.size()) - int64_t(taskPrefixTokens_.size()) - reserve;
    const int64_t deferred = std::min<int64_t>(rows.shape(1) - room, replaceRows);
    if (deferred >= 1) {
      pendingAudio_.push_back(Deferred{base, rowRange(rows, 0, deferred)});
      rows = rowRange(rows, deferred, rows.shape(1));
      replaceRows -= deferred;
      f.work.deferredRows = deferred;
    }
  }
  // 6–7. The resident rows.
  const int64_t fresh = std::max<int64_t>(0, rows.shape(1) - replaceRows);
  // The last pulse's unwritten tail: this pulse writes it again if it stays live; otherwise its row is
  // written now, against the ring as that pulse left it.
  if (unwrittenTail_) {
    if (tailStaysLive(ring, fresh)) {
      unwrittenTail_.reset();
    } else {
      forwardTail();
      f.work.tailsWritten = 1;
    }
  }
  mx::array combined = !liveAudioHiddens_
                           ? rows
                           : mx::concatenate({rowRange(*liveAudioHiddens_, 0, resident - replaceRows),
                                              mx::astype(rows, liveAudioHiddens_->dtype())},
                                             1);
  if (combined.shape(1) > layout.audioSlots)
    combined = rowRange(combined, combined.shape(1) - layout.audioSlots, combined.shape(1));
  combined.eval();
  liveAudioHiddens_ = combined;
  // 8–9. The audio ring.
  for (int64_t k = 0; k < fresh; ++k) ring.allocateAudioSlot(pulseIndex_);
  totalAudioRows_ += fresh;
  pulseAudioEnd_.push_back(totalAudioRows_);
  TAMSEL_CHECK(int64_t(pulseAudioEnd_.size()) == pulseIndex_ + 1, "pulse loop: one audio end per pulse");
  ring.rebuildLogMap();
  // 10–11. Audio prefill.
  const int64_t count = ring.audioCount();
  const int64_t oldest = ring.audioWriteIndex() - count;
  const int64_t replayFrom =
      audioReplayLookback ? count - std::min(count, fresh + std::max<int64_t>(0, *audioReplayLookback)) : 0;
  TAMSEL_CHECK(combined.shape(1) == count, "pulse loop: the resident rows differ from the ring's audio count");
  if (replayFrom < count) {
    std::vector<int64_t> slots;
    std::vector<TimingRow> timing;
    for (int64_t k = replayFrom; k < count; ++k) {
      slots.push_back(audioSlot(oldest + k));
      timing.push_back(TimingRow::audio(oldest + k));
    }
    const auto out = prefill(rowRange(combined, replayFrom, count), std::move(slots), std::move(timing), {});
    if (profile && out) {
      out->eval();
      audioPrefillSeconds_ += now() - f.stageStart;
    }
  }
  f.stageStart = now();
  // 12–13. Scaffold refresh.
  std::optional<mx::array> scaffold;
  auto refresh = [&](const std::vector<int32_t>& ids, int64_t firstSlot) {
    std::vector<int64_t> slots;
    for (int64_t i = 0; i < int64_t(ids.size()); ++i) slots.push_back(firstSlot + i);
    scaffold = prefill(embed(ids), std::move(slots), std::vector<TimingRow>(ids.size(), TimingRow::scaffold()), {});
  };
  if (!bridgeTokens_.empty()) refresh(bridgeTokens_, layout.bridgeBase());
  if (!taskPrefixTokens_.empty()) refresh(taskPrefixTokens_, layout.taskPrefixBase());
  if (profile && scaffold) {
    scaffold->eval();
    scaffoldSeconds_ += now() - f.stageStart;
  }
  f.stageStart = now();
  // 14–16. Freeze line, rewind and replay.
  const int64_t C = int64_t(committedTokens_.size());
  const int64_t evict = textFirstLive(ring);
  const int64_t frozen = freezeLine(evict);
  const int64_t live = C - frozen;
  const int64_t R = chooseRewind(live, frozen, C);
  const int64_t keep = live - R;
  f.previousLive.assign(committedTokens_.begin() + frozen, committedTokens_.end());
  f.previousStamps.assign(tokenPulseStamps_.begin() + frozen, tokenPulseStamps_.end());
  f.keptCount = keep;
  f.replayStart = std::max<int64_t>(0, keep - chooseReplay());
  f.evict = evict;
  f.tfl = frozen;
  f.actualRewind = R;
  // 17.
  if (scaffold) f.seedCandidate = {rowRange(*scaffold, scaffold->shape(1) - 1, scaffold->shape(1))};
  // 18. Visible text and anchor.
  const int64_t context = std::max(frozenContext, frozen > 0 && live == 0 && restartAnchor ? int64_t(1) : int64_t(0));
  const int64_t ringLow = std::max(textWriteHigh_, C - 1) + 1 - layout.textSlots;
  const int64_t start = std::min(evict, std::max({int64_t(0), ringLow, evict - context}));
  const int64_t contextCount = frozen - start;
  ring.textFirstLive = start;
  f.anchor = keep == 0 && rewindUnfrozen && contextCount > 0 ? 1 : 0;
  // 19. Tail verification.
  if (!(verifyTail && !f.redecode && R > 0 && (keep > 0 || f.anchor == 1))) {
    f.verifying = false;
    return afterVerify(std::nullopt);
  }
  f.verifying = true;
  ring.textCount = contextCount + live;
  ring.rebuildLogMap();
  const int64_t from = f.replayStart - f.anchor;
  std::vector<int32_t> tokens;
  if (f.anchor == 1) tokens.push_back(committedTokens_[size_t(frozen - 1)]);
  tokens.insert(tokens.end(), f.previousLive.begin() + f.replayStart, f.previousLive.end());
  writePending(int64_t(tokens.size()));
  std::vector<int64_t> slots;
  std::vector<TimingRow> timing;
  std::vector<std::optional<int32_t>> tokenList;
  for (int64_t k = 0; k < int64_t(tokens.size()); ++k) {
    slots.push_back(textSlot(frozen + from + k));
    timing.push_back(TimingRow::text(frozen + from + k));
    tokenList.push_back(tokens[size_t(k)]);
  }
  f.queued.push_back(embed(tokens));
  f.queuedSlots.insert(f.queuedSlots.end(), slots.begin(), slots.end());
  f.queuedRows.insert(f.queuedRows.end(), timing.begin(), timing.end());
  f.queuedTokens.insert(f.queuedTokens.end(), tokenList.begin(), tokenList.end());
  return flush(/*verify=*/true, int64_t(tokens.size()));
}

// --- Driving a pulse -----------------------------------------------------------------------------------

mx::array PulseLoop::run(const PendingForward& forward) {
  TAMSEL_CHECK(inflight_ != nullptr, "pulse loop: a forward run outside a pulse");
  if (forward.prefill) return timedPrefill(forward.inputEmbeds, forward.writeSlots);
  return inflight_->decoder->forward(forward.inputEmbeds, forward.writeSlots, *inflight_->cache, adapter_);
}

LaneForward PulseLoop::laneForward(const PendingForward& forward) const {
  TAMSEL_CHECK(inflight_ != nullptr, "pulse loop: a lane forward outside a pulse");
  TAMSEL_CHECK(forward.inputEmbeds.ndim() == 3 && forward.inputEmbeds.shape(0) == 1 &&
                   forward.inputEmbeds.shape(1) == int64_t(forward.writeSlots.size()) && !forward.writeSlots.empty(),
               "pulse loop: a lane forward needs one batch row and one slot per row");
  return LaneForward(forward.inputEmbeds, forward.writeSlots, inflight_->cache, adapter_);
}

std::optional<PulseLoop::PendingForward> PulseLoop::resumePulse(const mx::array& hidden,
                                                                 const std::optional<mx::array>& logits) {
  TAMSEL_CHECK(inflight_ && inflight_->waiting, "pulse loop: resumed with no forward outstanding");
  Inflight& f = *inflight_;
  const Inflight::Waiting waiting = std::move(*f.waiting);
  f.waiting.reset();
  if (waiting.kind == Inflight::Waiting::Kind::step) return absorbStep(hidden, waiting.stepRows, logits);
  if (f.pendingRecord && timingCapture) {
    TAMSEL_CHECK(int64_t(f.pendingRecord->first.size()) == hidden.shape(1),
                 "pulse loop: timing rows differ from the forward's rows");
    timingCapture->record(f.pendingRecord->first, f.pendingRecord->second, hidden);
  }
  f.pendingRecord.reset();
  const mx::array last = rowRange(hidden, hidden.shape(1) - waiting.rows, hidden.shape(1));
  if (waiting.kind == Inflight::Waiting::Kind::verify) return afterVerify(last);
  f.seedCandidate = {rowRange(last, last.shape(1) - 1, last.shape(1))};
  return startDecode();
}

PulseResult PulseLoop::endPulse() {
  TAMSEL_CHECK(inflight_ && !inflight_->waiting && inflight_->seedHidden,
               "pulse loop: a pulse ended while waiting or without a final row");
  const std::unique_ptr<Inflight> f = std::move(inflight_);
  mx::array finalHidden = *f->seedHidden;
  finalHidden.eval();
  const double end = now();
  if (profile) decodeSeconds_ += end - f->stageStart;
  pulseSeconds_.push_back(end - f->pulseStart);
  f->work.decodeTokens = int64_t(f->generated.size());
  f->work.stop = f->stop;
  if (profile) {
    f->work.prefillSeconds = f->stageStart - f->pulseStart;
    f->work.decodeSeconds = end - f->stageStart;
  }
  lastPulseWork_ = f->work;
  pulsesEnded_ += 1;
  for (int64_t i = f->keptCount; i < int64_t(f->previousLive.size()); ++i) {
    const size_t at = size_t(f->tfl + i);
    if (at >= committedTokens_.size() || committedTokens_[at] != f->previousLive[size_t(i)]) revisedTokens_ += 1;
  }
  endDecision_.reset();
  if (f->stop == PulseStop::eos)
    endDecision_ = EndDecision{f->cache.get(), int64_t(committedTokens_.size()), f->cache->textFirstLive, f->cache->textCount};
  if (f->stop == PulseStop::eos || f->stop == PulseStop::livePeriod) {
    confirmedTokens_ = int64_t(committedTokens_.size());
    confirmedAudioRows_ = totalAudioRows_;
  }
  if (f->stop == PulseStop::rate) runawayStops_ += 1;
  const int64_t produced = f->accepted + int64_t(f->generated.size());
  lastGen_ = std::max<int64_t>(0, produced - f->actualRewind);
  if (f->redecode) {
    stallRedecodeFired_ = true;
    stallRedecodes_ += 1;
  }
  if ((f->stop != PulseStop::eos && f->stop != PulseStop::repetition) || f->actualRewind < produced) {
    noProgressPulses_ = 0;
    stallRedecodeFired_ = false;
  } else {
    noProgressPulses_ += 1;
  }
  PulseResult result;
  result.tokens.assign(f->previousLive.begin() + f->keptCount, f->previousLive.begin() + f->keptCount + f->accepted);
  result.tokens.insert(result.tokens.end(), f->generated.begin(), f->generated.end());
  result.hiddens = f->acceptedHiddens;
  result.hiddens.insert(result.hiddens.end(), f->hiddens.begin(), f->hiddens.end());
  result.pulseIndex = pulseIndex_;
  result.audioRowsTotal = totalAudioRows_;
  result.rewindDepth = f->actualRewind;
  result.keptTokens = f->keptCount;
  result.generatedTokens = produced;
  result.textFirstLive = f->tfl;
  result.stop = f->stop;
  if (f->work.tailsLeft == 0) result.finalHidden = finalHidden;
  pulseIndex_ += 1;
  return result;
}

PulseResult PulseLoop::pulse(const mx::array& audioHiddens, int64_t replaceRows, std::shared_ptr<Qwen3Decoder> decoder,
                             std::shared_ptr<RingKVCache> cache, TokenObserver onToken) {
  std::optional<PendingForward> forward = beginPulse(audioHiddens, replaceRows, std::move(decoder), std::move(cache),
                                                     std::move(onToken));
  while (forward) {
    const mx::array hidden = run(*forward);
    forward = resumePulse(hidden);
  }
  return endPulse();
}

}  // namespace tamsel::engine
