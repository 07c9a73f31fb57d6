// The pulse loop's verification and decoding: the check of a replayed tail against the model's own
// predictions, the pulse's token budget and text window, restarts, the decisions on biased logits with
// their traces, the decoding steps with drafted guesses, and the commit of tokens.
#include "engine/streaming/pulse_inflight.h"
#include "engine/streaming/pulse_loop.h"
#include "engine/streaming/pulse_support.h"

#include <algorithm>
#include <limits>

#include "engine/diagnostics/numerics_dump.h"
#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

using pulse::rowRange;
using pulse::now;

std::string arrayDigest(const mx::array& a) {
  const mx::array c = mx::contiguous(a);
  c.eval();
  return NumericsDump::hash(std::span(c.data<uint8_t>(), c.nbytes()));
}

}  // namespace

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
  line.hidden = arrayDigest(hidden);
  line.logits = arrayDigest(logits);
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
      f.work.heads += 1;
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
  if (!f.seedCandidate->logits) f.work.heads += 1;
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
  // The budget is spent: this forward would only write the token's keys and values, and the next pulse
  // writes them again while the token is live, so it waits for that pulse (writeTail runs it otherwise).
  if (int64_t(f.generated.size()) >= f.maxGen && !exactRoad && !timingCapture && !decisionTrace &&
      !NumericsDump::enabled()) {
    f.cache->rebuildLogMap();
    unwrittenTail_ = UnwrittenTail{f.decoder, f.cache, f.tokenID, slot, int64_t(committedTokens_.size()) - 1};
    f.work.tailsLeft += 1;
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
  f.work.heads += 1;  // here or in the lane forward that brought the logits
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

}  // namespace tamsel::engine
