// Language weights from the words typed before, and the filter that keeps a decode in the dominant language.
#include <algorithm>
#include <cmath>
#include <limits>

#include "swipe/swipe_decoder.h"

namespace tamsel::swipe {
namespace {

constexpr int kSlots = 3;            // the pack's language slots: en, fr, pl
constexpr std::size_t kNewest = 12;  // context words that count
constexpr float kPriorFloor = -20;   // a prior below counts as this
constexpr float kClearGap = 1.0f;    // a word is clear when its best language leads the next by more
constexpr int kMostFloorSteps = 5;

}  // namespace

std::vector<float> SwipeDecoder::languageWeights(const Lexicon& lexicon, std::span<const std::string> context,
                                                 std::span<const float> prior, float floor) {
  std::vector<float> w(prior.begin(), prior.end());
  if (w.size() < kSlots) return w;
  std::vector<int> clear;
  const std::size_t count = std::min(context.size(), kNewest);
  for (std::size_t age = 0; age < count; ++age) {
    const auto id = lexicon.index(context[context.size() - 1 - age]);
    if (!id) continue;
    const float decay = std::pow(contextDecay, static_cast<float>(age));
    std::array<float, kSlots> p{};
    for (int s = 0; s < kSlots; ++s)
      p[static_cast<std::size_t>(s)] = std::max(lexicon.languagePrior(*id, s), kPriorFloor);
    const float best = *std::max_element(p.begin(), p.end());
    for (int s = 0; s < kSlots; ++s)
      w[static_cast<std::size_t>(s)] +=
          (decay * wordWeight) * std::max(p[static_cast<std::size_t>(s)] - best, -wordGapCap);
    std::array<float, kSlots> sorted = p;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    if (sorted[0] - sorted[1] > kClearGap)
      clear.push_back(static_cast<int>(std::find(p.begin(), p.end(), best) - p.begin()));
  }

  const float m = *std::max_element(w.begin(), w.end());
  std::vector<float> q(w.size());
  float sum = 0;
  for (std::size_t s = 0; s < w.size(); ++s) sum += q[s] = std::exp(w[s] - m);
  for (float& value : q) value /= sum;
  const int win = static_cast<int>(std::max_element(q.begin(), q.end()) - q.begin());  // the first largest
  int run = 0;
  while (run < static_cast<int>(clear.size()) && clear[static_cast<std::size_t>(run)] == win) ++run;
  const float f =
      adaptiveFloor ? floor / std::pow(floorStep, static_cast<float>(std::min(run, kMostFloorSteps))) : floor;
  for (float& value : q) value = f + (1 - 3 * f) * value;
  return q;
}

std::vector<Candidate> SwipeDecoder::inLanguage(std::vector<Candidate> candidates,
                                                std::optional<std::span<const float>> languages, const Lexicon& lexicon,
                                                float lead, float margin) {
  if (!languages || languages->empty()) return candidates;
  const auto top = std::max_element(languages->begin(), languages->end());
  if (lead > *top) return candidates;
  const int t = static_cast<int>(top - languages->begin());
  const std::uint32_t mask = t < 32 ? 1u << t : 0u;
  const auto inside = [&](const Candidate& c) {
    const std::uint32_t bits = lexicon.languages(c.index);
    if (bits == 0) return true;
    if ((bits & mask) == 0) return false;
    // The pack keeps priors for three slots only: a weight list longer than that leads with no prior.
    const float g = (t < kSlots ? lexicon.languagePrior(c.index, t) : kAbsentLanguagePrior) + strayGap;
    for (int s = 0; s < kSlots; ++s) {
      if (!(g >= lexicon.languagePrior(c.index, s))) return false;
    }
    return true;
  };
  const auto first = std::find_if(candidates.begin(), candidates.end(), inside);
  const float anchor = first == candidates.end() ? -std::numeric_limits<float>::infinity() : first->score;
  std::erase_if(candidates, [&](const Candidate& c) { return !inside(c) && !(c.score > anchor + margin); });
  return candidates;
}

}  // namespace tamsel::swipe
