// The pulse loop: its state and lifecycle, the begin of a pulse (audio ring update, audio prefill,
// scaffold refresh, freeze line, rewind and replay depth, tail verification), the verification step,
// the decoding steps and the commit of tokens.
#include "engine/streaming/pulse_loop.h"
#include "engine/streaming/pulse_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/diagnostics/numerics_dump.h"
#include "platform/base/check.h"
#include "platform/os/clock.h"
#include "platform/os/json.h"

namespace tamsel::engine {
namespace {

using pulse::rowRange;
using pulse::now;

std::string bytesHash(const mx::array& a) {
  const mx::array c = mx::contiguous(a);
  c.eval();
  return NumericsDump::hash(std::span(c.data<uint8_t>(), c.nbytes()));
}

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

// The record of the pulse in flight.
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
  verifiedTokens_ = livePeriodStops_ = anchoredRestarts_ = 0;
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

// --- Verification and decoding -------------------------------------------------------------------------

std::vector<int32_t> PulseLoop::argmaxRows(const mx::array& logits) {
  return mx::astype(mx::argmax(logits, -1), mx::int32).to_vector<int32_t>();
}

void PulseLoop::traceTop2(const mx::array& logits, int64_t first, bool verify) const {
  if (!decisionTrace) return;
  std::vector<Decision> rows;
  for (const auto& best : NumericsDump::top(logits, 2)) {
    Decision d{first + int64_t(rows.size()), best[0].token, best[0].logit, 0, 0, verify};
    if (best.size() > 1) {
      d.top2 = best[1].token;
      d.logit2 = best[1].logit;
    }
    rows.push_back(d);
  }
  decisionTrace(rows);
}

void PulseLoop::dumpDecision(const mx::array& hidden, const mx::array& logits, int64_t first) {
  if (!NumericsDump::enabled()) return;
  Inflight& f = *inflight_;
  const mx::array again = biased(mx::astype(f.decoder->lmHead(mx::astype(hidden, mx::float32)), mx::float32), first);
  NumericsDump::Line line{.kind = "decision"};
  line.index = first;
  line.rows = logits.size() / std::max<int64_t>(1, logits.shape(-1));
  line.hidden = bytesHash(hidden);
  line.logits = bytesHash(logits);
  line.top = NumericsDump::top(logits, 3);
  line.top32 = NumericsDump::top(again, 2);
  NumericsDump::write(std::move(line));
}

PulseLoop::Choices PulseLoop::decide(const mx::array& hidden, const mx::array& logits, int64_t first) {
  Inflight& f = *inflight_;
  traceTop2(logits, first, /*verify=*/false);
  const double start = profile ? now() : 0;
  Choices decision;
  const mx::array top = mx::astype(mx::argmax(logits, -1), mx::int32);
  std::optional<mx::array> drafted;
  if (draftHead) {
    auto result = draftHead->draft(hidden, top, *f.decoder, int(std::max<int64_t>(1, lookahead)));
    if (result) drafted = *result;  // a head that does not fit this decoder drafts nothing
  }
  if (drafted) {
    const int64_t depth = drafted->shape(-1);
    const mx::array joined = mx::concatenate({mx::expand_dims(top, -1), mx::astype(*drafted, mx::int32)}, -1);
    const std::vector<int32_t> flat = joined.to_vector<int32_t>();
    dumpDecision(hidden, logits, first);
    decision.drafts.emplace();
    for (size_t r = 0; r * size_t(depth + 1) < flat.size(); ++r) {
      const auto row = flat.begin() + ptrdiff_t(r * size_t(depth + 1));
      decision.choices.push_back(*row);
      decision.drafts->emplace_back(row + 1, row + 1 + depth);
    }
  } else {
    decision.choices = top.to_vector<int32_t>();
    dumpDecision(hidden, logits, first);
  }
  if (profile) f.work.decodeWaitSeconds += now() - start;
  return decision;
}

std::vector<int32_t> PulseLoop::textDraftGuesses() const {
  std::vector<int32_t> draft{textMarker};
  draft.insert(draft.end(), textDraft.begin(), textDraft.end());
  const int64_t f = int64_t(draft.size());
  std::vector<int32_t> context{textMarker};
  const int64_t tail = std::min<int64_t>(std::max<int64_t>(textDraftNgram, 0), int64_t(committedTokens_.size()));
  context.insert(context.end(), committedTokens_.end() - tail, committedTokens_.end());
  const int64_t n = std::min<int64_t>(int64_t(context.size()), textDraftNgram);
  for (int64_t d = n; d >= 1; --d) {
    const auto key = std::span(context).last(size_t(d));
    int64_t lowest = 0;
    if (d == 1 && key[0] != textMarker) {
      if (textDraftRecent <= 0) continue;
      lowest = std::max<int64_t>(0, f - textDraftRecent);
    }
    for (int64_t j = f - d; j >= lowest; --j) {
      if (!std::equal(key.begin(), key.end(), draft.begin() + j)) continue;
      const int64_t l = j + d;
      if (l >= f) return {};
      return {draft.begin() + l, draft.end()};
    }
  }
  return {};
}

std::optional<PulseStop> PulseLoop::stopFor(int32_t token) {
  Inflight& f = *inflight_;
  if (token == eosTokenID) return PulseStop::eos;
  if (stopBeforeLivePeriod && token == periodToken) {
    livePeriodStops_ += 1;
    return PulseStop::livePeriod;
  }
  if (int64_t(f.recentTokens.size()) >= f.guardWindow && !f.recentTokens.empty())
    f.recentTokens.erase(f.recentTokens.begin());
  f.recentTokens.push_back(token);
  if (repetitionGuard && (relaxedRepetitionGuard ? detectLoop(f.recentTokens) : detectRepetition(f.recentTokens)))
    return PulseStop::repetition;
  return std::nullopt;
}

int64_t PulseLoop::commitToken(int32_t token, const mx::array& producer) {
  Inflight& f = *inflight_;
  const int64_t d = f.liveCount + int64_t(f.generated.size());
  f.cache->textCount = f.context + d + 1;
  f.hiddens.push_back(producer);
  f.generated.push_back(token);
  committedTokens_.push_back(token);
  int64_t stamp = pulseIndex_;
  if (f.stampPrefixMatches && d < int64_t(f.previousLive.size())) {
    f.stampPrefixMatches = token == f.previousLive[size_t(d)];
    if (f.stampPrefixMatches) stamp = f.previousStamps[size_t(d)];
  } else {
    f.stampPrefixMatches = false;
  }
  tokenPulseStamps_.push_back(stamp);
  if (f.onToken) f.onToken(token, producer);
  return textSlot(f.tfl + d);
}

void PulseLoop::noteDecodeStart(int64_t visibleText) {
  const int64_t start = int64_t(committedTokens_.size());
  while (!headerOpenings_.empty() && headerOpenings_.back() >= start) headerOpenings_.pop_back();
  if (visibleText != 0) return;
  if (!taskPrefixTokens_.empty() && !headerAfterPrefix) return;
  headerOpenings_.push_back(start);
}

std::optional<PulseLoop::PendingForward> PulseLoop::afterVerify(const std::optional<mx::array>& hidden) {
  Inflight& f = *inflight_;
  RingKVCache& ring = *f.cache;
  const int64_t textSlots = ring.layout().textSlots;
  // A. The replayed live tail against the model's predictions.
  if (hidden) {
    const int64_t c = f.keptCount - 1 - f.replayStart + f.anchor;
    const int64_t rows = hidden->shape(1);
    TAMSEL_CHECK(c >= 0 && rows - 1 - c == f.actualRewind, "pulse loop: the verify rows do not cover the rewound tail");
    std::optional<mx::array> seedLogits;
    if (f.actualRewind > 0) {
      // The head also takes the last row, whose logits the decision needs after a full acceptance: a row
      // more in this call costs a fraction of a call of its own, which streams the whole head again. Up
      // to kSharedHeadRows rows, each row gets the bits it would get alone.
      const bool withLast = rows - c <= kSharedHeadRows;
      const mx::array head = f.decoder->lmHead(rowRange(*hidden, c, withLast ? rows : rows - 1));
      const mx::array logits = biased(withLast ? rowRange(head, 0, f.actualRewind) : head, f.tfl + f.keptCount);
      traceTop2(logits, f.tfl + f.keptCount, /*verify=*/true);
      const std::vector<int32_t> predicted = argmaxRows(logits);
      while (f.accepted < f.actualRewind) {
        const int64_t i = f.accepted;
        const int32_t p = predicted[size_t(i)];
        if (p != f.previousLive[size_t(f.keptCount + i)] || (stopBeforeLivePeriod && p == periodToken)) break;
        f.accepted = i + 1;
      }
      if (withLast) seedLogits = rowRange(head, f.accepted, f.accepted + 1);
    }
    f.seedCandidate = {rowRange(*hidden, c + f.accepted, c + f.accepted + 1), std::move(seedLogits)};
    for (int64_t k = 0; k < f.accepted; ++k) {
      if (!preserveStamps) tokenPulseStamps_[size_t(f.tfl + f.keptCount + k)] = pulseIndex_;
      const mx::array row = rowRange(*hidden, c + k, c + k + 1);
      f.acceptedHiddens.push_back(row);
      if (f.onToken) f.onToken(f.previousLive[size_t(f.keptCount + k)], row);
    }
    verifiedTokens_ += f.accepted;
  }
  // B. The pulse's budget.
  f.work.rewoundTokens = f.actualRewind;
  f.work.keptTokens = f.accepted;
  const int64_t dropped = f.actualRewind - f.accepted;
  if (dropped >= 1) {
    committedTokens_.resize(committedTokens_.size() - size_t(dropped));
    tokenPulseStamps_.resize(tokenPulseStamps_.size() - size_t(dropped));
    confirmedTokens_ = std::min(confirmedTokens_, int64_t(committedTokens_.size()));
  }
  f.liveCount = f.keptCount + f.accepted;
  const int64_t free = textSlots - (f.tfl - f.evict) - f.liveCount;
  const int64_t bound = std::min(free, maxTokensPerPulse);
  int64_t rate = std::numeric_limits<int64_t>::max();
  if (const auto budget = runawayBudget())
    rate = std::max<int64_t>(0, *budget - (f.tfl + f.liveCount)) + 2 * f.actualRewind;
  f.maxGen = std::min(rate, bound);
  f.stop = rate < bound ? PulseStop::rate : maxTokensPerPulse < free ? PulseStop::burst : PulseStop::capacity;
  // C. The text window.
  const int64_t reach = f.tfl + f.liveCount + f.maxGen - 1;
  textWriteHigh_ = std::max(textWriteHigh_, reach);
  const int64_t overflow = textWriteHigh_ + 1 - textSlots;
  const int64_t anchorRow = restartAnchor && f.liveCount == 0 && f.tfl > 0 ? 1 : 0;
  const int64_t keepVisible = std::max(frozenContext, anchorRow);
  const int64_t evictNow = std::min(f.evict, std::max({int64_t(0), overflow, f.evict - keepVisible}));
  f.context = f.tfl - evictNow;
  ring.textFirstLive = evictNow;
  ring.textCount = f.context + f.liveCount;
  ring.rebuildLogMap();
  noteDecodeStart(f.context + f.liveCount);
  // D. Restarts.
  if (f.liveCount == 0) {
    if (f.context >= 1 && !(f.verifying && f.anchor == 1)) {
      anchoredRestarts_ += 1;
      contextSeeds_ += 1;
      const int32_t last = committedTokens_[size_t(f.tfl - 1)];
      f.queued.push_back(embed({last}));
      f.queuedSlots.push_back(textSlot(f.tfl - 1));
      f.queuedRows.push_back(TimingRow::text(f.tfl - 1));
      f.queuedTokens.push_back(last);
      return flush(false, int64_t(f.queuedSlots.size()));
    }
    if (f.tfl >= 1) {
      bareRestarts_ += 1;
      if (restartStarts_.empty() || restartStarts_.back() != f.tfl) restartStarts_.push_back(f.tfl);
    }
  }
  // E. The next forward.
  if (f.verifying || f.keptCount < 1) {
    if (f.queued.empty()) return startDecode();
    return flush(false, f.queued.back().shape(1));
  }
  std::vector<int32_t> tokens(f.previousLive.begin() + f.replayStart, f.previousLive.begin() + f.keptCount);
  writePending(int64_t(tokens.size()));
  f.queued.push_back(embed(tokens));
  for (int64_t k = f.replayStart; k < f.keptCount; ++k) {
    f.queuedSlots.push_back(textSlot(f.tfl + k));
    f.queuedRows.push_back(TimingRow::text(f.tfl + k));
    f.queuedTokens.push_back(f.previousLive[size_t(k)]);
  }
  return flush(false, int64_t(tokens.size()));
}

bool PulseLoop::decidesNothing() {
  Inflight& f = *inflight_;
  if (exactRoad || int64_t(f.generated.size()) < f.maxGen || decisionTrace || NumericsDump::enabled()) return false;
  f.work.skippedHeads += 1;
  return true;
}

std::optional<PulseLoop::PendingForward> PulseLoop::startDecode() {
  Inflight& f = *inflight_;
  TAMSEL_CHECK(f.seedCandidate.has_value(), "pulse loop: decoding starts without a seed row");
  f.seedHidden = f.seedCandidate->hidden;
  if (profile) {
    f.seedHidden->eval();
    replaySeconds_ += now() - f.stageStart;
  }
  f.stageStart = now();
  f.guardWindow = relaxedRepetitionGuard ? std::max<int64_t>(repetitionGuardWindow, 9) : repetitionGuardWindow;
  const int64_t windowStart = std::max<int64_t>(0, int64_t(committedTokens_.size()) - f.guardWindow);
  f.recentTokens.assign(committedTokens_.begin() + windowStart, committedTokens_.end());
  f.stampPrefixMatches = preserveStamps;
  if (decidesNothing()) return nextStep();
  const int64_t first = int64_t(committedTokens_.size());
  const mx::array head = f.seedCandidate->logits ? *f.seedCandidate->logits : f.decoder->lmHead(*f.seedHidden);
  const Choices decision = decide(*f.seedHidden, biased(head, first), first);
  TAMSEL_CHECK(!decision.choices.empty(), "pulse loop: a decision without a choice");
  f.tokenID = decision.choices.front();
  f.guesses = decision.drafts ? decision.drafts->front() : std::vector<int32_t>{};
  return nextStep();
}

std::optional<PulseLoop::PendingForward> PulseLoop::nextStep() {
  Inflight& f = *inflight_;
  if (int64_t(f.generated.size()) >= f.maxGen) return std::nullopt;
  if (const auto stop = stopFor(f.tokenID)) {
    f.stop = *stop;
    return std::nullopt;
  }
  const int64_t slot = commitToken(f.tokenID, *f.seedHidden);
  if (stopAtLine && stopAtLine()) {
    f.stop = PulseStop::line;
    return std::nullopt;
  }
  if (abandoned && abandoned()) {
    f.stop = PulseStop::abandoned;
    return std::nullopt;
  }
  // Guesses ride behind the decided token: a text draft's continuation replaces the head's, none after an
  // end token, Jacobi pads them to the look-ahead, and the pulse's budget bounds them.
  std::vector<int32_t> guesses = std::move(f.guesses);
  if (!textDraft.empty())
    if (auto fromDraft = textDraftGuesses(); !fromDraft.empty()) guesses = std::move(fromDraft);
  guesses.erase(std::find(guesses.begin(), guesses.end(), eosTokenID), guesses.end());
  if (jacobi && int64_t(guesses.size()) < lookahead)
    guesses.resize(size_t(lookahead), guesses.empty() ? f.tokenID : guesses.back());
  const int64_t room = std::min(f.maxGen - int64_t(f.generated.size()), lookahead);
  if (int64_t(guesses.size()) > room) guesses.resize(size_t(std::max<int64_t>(room, 0)));
  std::vector<int32_t> rows{f.tokenID};
  rows.insert(rows.end(), guesses.begin(), guesses.end());
  std::vector<int64_t> slots{slot};
  const int64_t first = f.tfl + f.liveCount + int64_t(f.generated.size()) - 1;
  for (int64_t k = 1; k < int64_t(rows.size()); ++k) slots.push_back(textSlot(first + k));
  f.cache->textCount += int64_t(guesses.size());
  f.cache->rebuildLogMap();
  f.guesses = std::move(guesses);
  f.waiting = Inflight::Waiting{Inflight::Waiting::Kind::step, int64_t(rows.size()), rows};
  return PendingForward{embed(rows), std::move(slots), false};
}

std::optional<PulseLoop::PendingForward> PulseLoop::absorbStep(const mx::array& hidden, const std::vector<int32_t>& rows,
                                                                const std::optional<mx::array>& logits) {
  Inflight& f = *inflight_;
  if (timingCapture) {
    std::vector<TimingRow> timing;
    std::vector<std::optional<int32_t>> tokens;
    const int64_t first = f.tfl + f.liveCount + int64_t(f.generated.size()) - 1;
    for (int64_t k = 0; k < int64_t(rows.size()); ++k) {
      timing.push_back(TimingRow::text(first + k));
      tokens.push_back(rows[size_t(k)]);
    }
    timingCapture->record(timing, tokens, hidden);
  }
  if (f.guesses.empty() && decidesNothing()) {
    f.work.decodeForwards += 1;
    f.cache->textCount = f.context + f.liveCount + int64_t(f.generated.size());
    f.cache->rebuildLogMap();
    f.seedHidden = hidden;
    return nextStep();
  }
  const int64_t first = int64_t(committedTokens_.size());
  const Choices decision =
      decide(hidden, biased(logits ? *logits : f.decoder->lmHead(hidden), first, std::span(rows).subspan(1)), first);
  const std::vector<int32_t>& choices = decision.choices;
  f.work.decodeForwards += 1;
  f.work.draftsProposed += int64_t(f.guesses.size());
  // A guess is kept only where the model's own choice after the rows before it equals it.
  int64_t w = 0;
  std::optional<PulseStop> stop;
  while (w < int64_t(f.guesses.size()) && choices[size_t(w)] == f.guesses[size_t(w)]) {
    if ((stop = stopFor(f.guesses[size_t(w)]))) break;
    f.work.draftsAccepted += 1;
    commitToken(f.guesses[size_t(w)], rowRange(hidden, w, w + 1));
    ++w;
  }
  if (!f.guesses.empty()) f.work.draftEvents.push_back({f.guesses, w, choices[size_t(w)]});
  f.cache->textCount = f.context + f.liveCount + int64_t(f.generated.size());
  f.cache->rebuildLogMap();
  f.seedHidden = rowRange(hidden, w, w + 1);
  if (stop) {
    f.stop = *stop;
    return std::nullopt;
  }
  f.tokenID = choices[size_t(w)];
  f.guesses.clear();
  if (jacobi) f.guesses.assign(choices.begin() + w + 1, choices.end());
  if (decision.drafts) {
    const auto& more = jacobi ? decision.drafts->back() : (*decision.drafts)[size_t(w)];
    f.guesses.insert(f.guesses.end(), more.begin(), more.end());
  }
  return nextStep();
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
  result.finalHidden = finalHidden;
  pulseIndex_ += 1;
  return result;
}

std::vector<PulseResult> PulseLoop::drain(Qwen3Decoder& decoder, RingKVCache& cache, int64_t maxDrainPulses,
                                         const TokenObserver& onToken) {
  TAMSEL_CHECK(!inflight_, "pulse loop: a drain during a pulse");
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
    cache.textFirstLive = e;
    cache.textCount = (o - e) + t;
    cache.rebuildLogMap();
    noteDecodeStart(cache.textCount);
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
  return results;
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
