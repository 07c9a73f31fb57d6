#include "swipe/word_revision.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "swipe/key_sequence.h"

namespace tamsel::swipe {
namespace {

constexpr std::size_t kContextWords = 8;  // the newest texts fed to the context model
constexpr std::size_t kSentenceStartBelow = 7;

// The lexicon's id of a text (its lookup is case-insensitive).
std::optional<int> idOf(const Lexicon& lexicon, std::string_view text) { return lexicon.index(text); }

std::optional<ContextMix> mixFor(const Lexicon& lexicon, const RevisionWeights& weights,
                                 std::span<const std::string> texts, bool sentenceStart) {
  if (!weights.lm) return std::nullopt;
  const std::size_t skip = texts.size() > kContextWords ? texts.size() - kContextWords : 0;
  std::vector<std::int32_t> ids;
  for (const std::string& text : texts.subspan(skip)) ids.push_back(idOf(lexicon, text).value_or(-1));
  return ContextMix(weights.lm, weights.lm->state(ids, sentenceStart), weights.lambda);
}

float lmValue(const Lexicon& lexicon, const Candidate& c, std::optional<int> previous,
              const std::optional<ContextMix>& mix) {
  const float bigram = lexicon.lmLogProb(c.index, previous);
  return mix ? mix->mix(c.index, bigram) : bigram;
}

float reweighted(const Candidate& c, float value, float lmWeight) {
  return c.score - lmWeight * c.lm + lmWeight * value;
}

}  // namespace

std::optional<PreviousWordRevision::Result> PreviousWordRevision::revise(std::span<const Candidate> prev,
                                                                         std::span<const Candidate> cur,
                                                                         std::span<const std::string> before,
                                                                         const Lexicon& lexicon,
                                                                         const RevisionWeights& weights) {
  if (prev.empty() || cur.empty() || weights.depth < 1) return std::nullopt;
  const auto depth = static_cast<std::size_t>(weights.depth);
  const std::span<const Candidate> current = cur.first(std::min(cur.size(), depth));
  struct Joint {
    float score;
    std::size_t current;
  };
  const auto joint = [&](const Candidate& a) {
    std::vector<std::string> window(before.begin(), before.end());
    window.push_back(lowercased(a.word));
    const auto mix = mixFor(lexicon, weights, window, before.size() < kSentenceStartBelow);
    const std::optional<int> p = idOf(lexicon, a.word);
    Joint best{0, 0};
    for (std::size_t i = 0; i < current.size(); ++i) {
      const float g = reweighted(current[i], lmValue(lexicon, current[i], p, mix), weights.lmWeight);
      if (i == 0 || g > best.score) best = {g, i};
    }
    best.score = (a.score - weights.lmWeight * a.lm) + weights.lmWeight * a.lm + best.score;
    return best;
  };
  const float base = joint(prev[0]).score;
  std::optional<std::pair<std::size_t, Joint>> best;
  for (std::size_t i = 1; i < std::min(prev.size(), depth); ++i) {
    const Joint j = joint(prev[i]);
    if (!best || j.score > best->second.score) best.emplace(i, j);
  }
  if (!best) return std::nullopt;
  const float gain = best->second.score - base;
  if (!(gain > weights.margin)) return std::nullopt;
  return Result{prev[best->first].word, current[best->second.current].word, gain};
}

std::optional<ContextRevision::Result> ContextRevision::revise(std::span<const std::vector<Candidate>> history,
                                                               std::span<const Candidate> cur,
                                                               std::span<const std::string> before, bool sentenceStart,
                                                               const Lexicon& lexicon, const RevisionWeights& weights,
                                                               int beam,
                                                               std::optional<std::span<const float>> languages) {
  std::optional<std::vector<float>> langLog;
  if (languages) langLog = languageLogWeights(*languages);
  if (history.empty() || cur.empty() || weights.depth < 1 || beam < 1) return std::nullopt;
  if (std::any_of(history.begin(), history.end(), [](const auto& slot) { return slot.empty(); })) return std::nullopt;

  struct Hyp {
    float score = 0;
    std::vector<std::string> words;
    std::optional<int> last;
  };
  std::map<std::vector<std::string>, std::optional<ContextMix>> mixes;  // one model run per word list
  const auto mixOf = [&](const Hyp& h) -> const std::optional<ContextMix>& {
    auto found = mixes.find(h.words);
    if (found == mixes.end()) {
      std::vector<std::string> texts(before.begin(), before.end());
      texts.insert(texts.end(), h.words.begin(), h.words.end());
      found = mixes.emplace(h.words, mixFor(lexicon, weights, texts, sentenceStart)).first;
    }
    return found->second;
  };
  const auto extend = [&](const Hyp& h, const Candidate& c) {
    const float t = langLog ? lexicon.languageTerm(c.index, *langLog) : 0.0f;
    const float m = lmValue(lexicon, c, h.last, mixOf(h));
    Hyp next{weights.lmWeight * (m + t) + (h.score + c.score - weights.lmWeight * c.lm), h.words, c.index};
    next.words.push_back(lowercased(c.word));
    return next;
  };

  const std::optional<int> start = before.empty() ? std::nullopt : idOf(lexicon, before.back());
  std::vector<Hyp> hyps{Hyp{0, {}, start}};
  Hyp baseline{0, {}, start};
  const std::size_t slots = history.size() + 1;
  const auto depth = static_cast<std::size_t>(weights.depth);
  for (std::size_t k = 0; k < slots; ++k) {
    const std::span<const Candidate> slot = k < history.size() ? std::span<const Candidate>(history[k]) : cur;
    const std::size_t count = std::min(slot.size(), depth);
    std::vector<Hyp> extensions;
    for (const Hyp& h : hyps) {
      for (std::size_t i = 0; i < count; ++i) extensions.push_back(extend(h, slot[i]));
    }
    std::stable_sort(extensions.begin(), extensions.end(),
                     [](const Hyp& a, const Hyp& b) { return a.score > b.score; });
    if (extensions.size() > static_cast<std::size_t>(beam)) extensions.resize(static_cast<std::size_t>(beam));
    hyps = std::move(extensions);
    if (k < history.size()) {
      baseline = extend(baseline, slot[0]);
    } else {
      std::optional<Hyp> best;
      for (std::size_t i = 0; i < count; ++i) {
        Hyp next = extend(baseline, slot[i]);
        if (!best || next.score > best->score) best = std::move(next);
      }
      baseline = std::move(*best);
    }
  }

  const Hyp& best = hyps.front();
  const float gain = best.score - baseline.score;
  if (!(gain > weights.margin)) return std::nullopt;
  const auto h = static_cast<std::ptrdiff_t>(history.size());
  if (std::equal(best.words.begin(), best.words.begin() + h, baseline.words.begin())) return std::nullopt;
  // The candidates' own spellings (their capitals), else the lower-cased word.
  const auto spelled = [](std::span<const Candidate> slot, const std::string& word) {
    const auto found =
        std::find_if(slot.begin(), slot.end(), [&](const Candidate& c) { return lowercased(c.word) == word; });
    return found == slot.end() ? word : found->word;
  };
  Result result;
  for (std::size_t j = 0; j < history.size(); ++j) result.words.push_back(spelled(history[j], best.words[j]));
  result.current = spelled(cur, best.words.back());
  result.gain = gain;
  return result;
}

}  // namespace tamsel::swipe
