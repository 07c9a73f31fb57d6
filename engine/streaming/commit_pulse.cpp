// The pulse loop's commit discipline: the fused prefill that brings the ring up to date in one forward,
// and the commit pulse that proposes a short burst and commits only what is settled.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/streaming/pulse_loop.h"
#include "engine/streaming/pulse_support.h"
#include "platform/base/check.h"
#include "platform/os/clock.h"

namespace tamsel::engine {
namespace {

using pulse::rowRange;
using pulse::now;

mx::array tokenIDs(const std::vector<int32_t>& ids) {
  return mx::array(ids.begin(), {1, int32_t(ids.size())}, mx::int32);
}

mx::array lastHiddenRow(const mx::array& hidden) {
  return mx::slice(hidden, {0, hidden.shape(1) - 1, 0}, {1, hidden.shape(1), hidden.shape(2)});
}

// Within one burst: the last three proposals equal, or the last four alternating.
bool repeats(const std::vector<int32_t>& window) {
  const size_t n = window.size();
  if (n < 4) return false;
  const bool three = window[n - 1] == window[n - 2] && window[n - 2] == window[n - 3];
  const bool alternating = window[n - 1] == window[n - 3] && window[n - 2] == window[n - 4];
  return three || alternating;
}

}  // namespace

PulseLoop::FusedPrefill PulseLoop::fusedPrefill(const mx::array& audioHiddens, int64_t replaceRows,
                                                Qwen3Decoder& decoder, RingKVCache& cache) {
  writeTail();
  const RingLayout& layout = cache.layout();
  const int64_t n = audioHiddens.ndim() == 3 ? audioHiddens.shape(1) : 0;
  const int64_t live = liveAudioHiddens_ ? liveAudioHiddens_->shape(1) : 0;
  TAMSEL_CHECK(replaceRows >= 0 && replaceRows <= n && replaceRows <= live,
               "fused prefill: more rows replaced than the pulse brings or the ring holds");
  std::vector<mx::array> parts;
  std::vector<int64_t> slots;
  // 1–2. Audio: the merged live rows, the new slots stamped, the newest rows (and the look-back) written.
  if (n > 0) {
    mx::array merged = !liveAudioHiddens_ ? audioHiddens
                                          : mx::concatenate({rowRange(*liveAudioHiddens_, 0, live - replaceRows),
                                                             mx::astype(audioHiddens, liveAudioHiddens_->dtype())},
                                                            1);
    if (merged.shape(1) > layout.audioSlots)
      merged = rowRange(merged, merged.shape(1) - layout.audioSlots, merged.shape(1));
    merged.eval();
    liveAudioHiddens_ = merged;
    const int64_t fresh = n - replaceRows;
    for (int64_t k = 0; k < fresh; ++k) cache.allocateAudioSlot(pulseIndex_);
    totalAudioRows_ += fresh;
    const int64_t w = std::min(n + std::max<int64_t>(commitAudioLookback, 0), cache.audioCount());
    const int64_t rows = merged.shape(1);
    parts.push_back(rowRange(merged, rows - w, rows));
    for (int64_t k = 0; k < w; ++k)
      slots.push_back(layout.audioBase() + (cache.audioWriteIndex() - w + k) % layout.audioSlots);
  }
  // 3. The text window.
  const int64_t f = textFirstLive(cache), L = int64_t(committedTokens_.size()) - f;
  cache.textFirstLive = f;
  cache.textCount = L;
  cache.rebuildLogMap();
  // 4–5. Scaffold, then the live head and tail.
  const int64_t b = L == 0 ? 0 : L - std::max<int64_t>(1, std::min(commitRefreshTail, L));
  const int64_t h = std::min(std::max<int64_t>(commitRefreshHead, 0), b);
  std::vector<int32_t> tokens;
  if (commitRefreshScaffold || L == 0) {
    tokens = bridgeTokens_;
    tokens.insert(tokens.end(), taskPrefixTokens_.begin(), taskPrefixTokens_.end());
    for (int64_t i = 0; i < int64_t(tokens.size()); ++i) slots.push_back(layout.bridgeBase() + i);
  }
  const auto liveToken = [&](int64_t i) {
    tokens.push_back(committedTokens_[size_t(f + i)]);
    slots.push_back(layout.textBase() + (f + i) % layout.textSlots);
  };
  for (int64_t i = 0; i < h; ++i) liveToken(i);
  for (int64_t i = b; i < L; ++i) liveToken(i);
  // 6–7. One forward.
  TAMSEL_CHECK(!slots.empty(), "fused prefill: a forward without rows");
  if (!tokens.empty()) {
    const mx::array embedded = decoder.embed(tokenIDs(tokens));
    if (!parts.empty()) parts.front() = mx::astype(parts.front(), embedded.dtype());
    parts.push_back(embedded);
  }
  const mx::array input = parts.size() == 1 ? parts.front() : mx::concatenate(parts, 1);
  const mx::array out = decoder.prefillHiddens(input, slots, cache);
  return {lastHiddenRow(out), f, L, int64_t(slots.size())};
}

std::string PulseLoop::trailingWord(std::span<const int32_t> tokens) const {
  std::string word;
  for (auto token = tokens.rbegin(); token != tokens.rend(); ++token) {
    const auto surface = commitVocab.surface.find(*token);
    if (surface == commitVocab.surface.end() || commitVocab.isPunct(*token)) break;
    word.insert(0, surface->second);
    if (commitVocab.isWordStart(*token)) break;
  }
  return Lexicon::normalize(word);
}

PulseResult PulseLoop::commitPulse(const mx::array& audioHiddens, int64_t replaceRows, bool final,
                                   Qwen3Decoder& decoder, RingKVCache& cache, const TokenObserver& onToken) {
  TAMSEL_CHECK(!inflight_, "pulse loop: a commit pulse during a rewind pulse");
  // 1–2.
  const double start = now();
  const int64_t n = audioHiddens.ndim() == 3 ? audioHiddens.shape(1) : 0;
  const bool newAudio = n - replaceRows > 0;
  const FusedPrefill prefilled = fusedPrefill(audioHiddens, replaceRows, decoder, cache);
  if (profile) {
    prefilled.seedHidden.eval();
    scaffoldSeconds_ += now() - start;
  }
  // 3.
  const double decodeStart = now();
  const RingLayout& layout = cache.layout();
  const int64_t C = int64_t(committedTokens_.size()), L = prefilled.liveCount;
  TAMSEL_CHECK(L <= layout.textSlots, "commit pulse: more live text than the text region holds");
  const int64_t burst = std::max<int64_t>(0, std::min(commitMaxBurst, layout.textSlots - L));
  mx::array seed = prefilled.seedHidden;
  mx::array logits = decoder.lmHead(seed);
  // 4. Propose.
  std::vector<Proposal> proposals;
  std::vector<int32_t> window;
  while (int64_t(proposals.size()) < burst) {
    const double gateStart = now();
    const mx::array row = mx::astype(mx::reshape(logits, {-1}), mx::float32);
    const mx::array top2 = mx::topk(row, 2);
    const mx::array best = mx::astype(mx::argmax(row), mx::int32);
    mx::eval({top2, best});
    const std::vector<float> values = top2.to_vector<float>();
    const int32_t token = best.item<int32_t>();
    const float margin = std::abs(values[0] - values[1]), top1 = std::max(values[0], values[1]);
    if (profile) commit_.stats.gateSeconds += now() - gateStart;
    if (token == eosTokenID) break;
    const bool punct = commitVocab.isPunct(token);
    window.push_back(token);
    const bool repeat = repeats(window);
    bool strong = punct ? top1 >= commitPunctTop1 : margin >= commitMargin;
    const int64_t slot = C + int64_t(proposals.size());
    if (!strong) {
      auto [agree, fresh] = commit_.slotAgree.try_emplace(slot, SlotToken{token, 1});
      if (!fresh && agree->second.token == token) {
        if (newAudio) agree->second.count += 1;
      } else {
        agree->second = {token, 1};
      }
      if (agree->second.count >= commitAgreePulses) {
        strong = true;
        commit_.stats.agreed += 1;
      }
    }
    const std::optional<int32_t> previous = !proposals.empty() ? std::optional(proposals.back().token)
                                            : C > 0            ? std::optional(committedTokens_.back())
                                                               : std::nullopt;
    const bool wordStart =
        !punct && (!previous || commitVocab.isPunct(*previous) || commitVocab.isWordStart(token));
    proposals.push_back({token, seed, margin, top1, punct, wordStart, strong});
    if (!final && (!strong || repeat)) break;
    if (int64_t(window.size()) > repetitionGuardWindow) window.erase(window.begin());
    const int64_t p = slot;
    cache.textCount = L + int64_t(proposals.size());
    cache.rebuildLogMap();
    seed = decoder.prefillHiddens(decoder.embed(tokenIDs({token})), {layout.textBase() + p % layout.textSlots}, cache);
    logits = decoder.lmHead(seed);
  }
  // 5.
  seed.eval();
  // 6. How many proposals are settled.
  const int64_t P = int64_t(proposals.size());
  int64_t c = 0;
  const auto lastWordStart = [&](int64_t end) -> std::optional<int64_t> {
    for (int64_t i = end - 1; i >= 0; --i)
      if (proposals[size_t(i)].isWordStart) return i;
    return std::nullopt;
  };
  if (final) {
    c = P;
    commit_.stats.forced += std::ranges::count_if(proposals, [](const Proposal& p) { return !p.strong; });
  } else if (const auto k = lastWordStart(P); k && *k > 0) {
    c = *k;
    if (!proposals[size_t(*k)].strong && lexicon) {
      std::vector<int32_t> before;
      for (int64_t i = 0; i < *k; ++i) before.push_back(proposals[size_t(i)].token);
      if (lexicon->hasStrictLongerDescendant(trailingWord(before)) == true) {
        commit_.stats.lexiconHolds += 1;
        c = lastWordStart(*k).value_or(0);
      }
    }
  }
  bool sentenceWatched = false;
  if (commitSentenceEndPulses > 0 && !final && P > 0)
    if (const auto w = lastWordStart(P); w && c <= *w && proposals[size_t(*w)].strong && *w != P - 1 &&
                                         std::all_of(proposals.begin() + *w + 1, proposals.end(),
                                                     [](const Proposal& p) { return p.isPunct; }) &&
                                         commitVocab.isSentenceEnd(proposals.back().token)) {
      std::vector<int32_t> run;
      for (int64_t i = *w; i < P; ++i) run.push_back(proposals[size_t(i)].token);
      auto& seen = commit_.sentenceEndSeen;
      if (seen && seen->slot == C + *w && seen->tokens == run) {
        if (newAudio) seen->count += 1;
      } else {
        seen = SentenceEndRun{C + *w, std::move(run), 1};
      }
      sentenceWatched = true;
      if (c == *w && seen->count >= commitSentenceEndPulses) {
        c = *w + 1;
        commit_.stats.sentenceEnds += 1;
        sentenceWatched = false;
      }
    }
  if (!sentenceWatched) commit_.sentenceEndSeen.reset();
  // 7–9.
  if (c < P) commit_.stats.holds += 1;
  const int64_t pulsesBefore = int64_t(pulseSeconds_.size());
  for (int64_t i = 0; i < P; ++i) {
    const auto [seen, fresh] = commit_.slotFirstSeen.try_emplace(C + i, SlotPulse{proposals[size_t(i)].token, pulsesBefore});
    if (!fresh && seen->second.token != proposals[size_t(i)].token) seen->second = {proposals[size_t(i)].token, pulsesBefore};
    if (i < c) commit_.stats.delays.push_back(pulsesBefore - seen->second.pulse);
  }
  const auto pending = [&](int64_t slot) { return slot >= C + c && slot < C + P; };
  std::erase_if(commit_.slotAgree, [&](const auto& entry) { return !pending(entry.first); });
  std::erase_if(commit_.slotFirstSeen, [&](const auto& entry) { return !pending(entry.first); });
  // 10–12.
  if (onGate)
    for (int64_t i = 0; i < P; ++i) {
      const Proposal& p = proposals[size_t(i)];
      onGate({p.token, p.margin, p.top1, i < c, final && !p.strong});
    }
  PulseResult result;
  for (int64_t i = 0; i < c; ++i) {
    const Proposal& p = proposals[size_t(i)];
    result.tokens.push_back(p.token);
    result.hiddens.push_back(p.hidden);
    committedTokens_.push_back(p.token);
    tokenPulseStamps_.push_back(pulseIndex_);
    if (onToken) onToken(p.token, p.hidden);
  }
  cache.textCount = L + c;
  cache.rebuildLogMap();
  // 13.
  if (profile) decodeSeconds_ += now() - decodeStart;
  pulseSeconds_.push_back(now() - start);
  commit_.stats.pulseShapes.push_back({prefilled.queryLen, P});
  lastGen_ = P;
  result.pulseIndex = pulseIndex_;
  result.audioRowsTotal = totalAudioRows_;
  result.keptTokens = L;
  result.generatedTokens = P;
  result.textFirstLive = prefilled.tfl;
  pulseIndex_ += 1;
  return result;
}

}  // namespace tamsel::engine
