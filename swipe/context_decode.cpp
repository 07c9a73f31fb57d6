// The decode with context and double-letter hints, and the adjacent-key swap it runs.
#include <algorithm>

#include "swipe/swipe_decoder.h"

namespace tamsel::swipe {
namespace {

constexpr int kInnerPool = 50;         // the inner decode's least pool without the unigram gate
constexpr int kSwapRunnersUp = 4;      // runners-up the adjacent-key swap looks at
constexpr float kSwapDistance = 1.8f;  // key pitches between the two differing keys

}  // namespace

DecodeResult SwipeDecoder::decode(std::span<const Vec2> trace, std::optional<std::string_view> previous, bool partial,
                                  int topK, std::optional<std::span<const float>> languages,
                                  const std::optional<ContextMix>& context,
                                  const std::optional<DoubleHints::Hints>& doubles) {
  const bool hinted = doubles && !doubles->empty();
  if (!context && !hinted) return decode(trace, previous, partial, topK, languages);
  if (topK < 1) return {};
  const bool gate = context && unigramGate;
  const int pool = static_cast<int>(std::max<std::int64_t>(topK, gate ? gatePool : kInnerPool));
  DecodeResult result = decode(trace, gate ? std::nullopt : previous, partial, pool, languages);
  std::vector<Candidate>& candidates = result.candidates;
  const std::optional<int> previousId = previous ? lexicon_.index(*previous) : std::nullopt;
  const std::optional<std::string> innerTop =
      candidates.empty() ? std::nullopt : std::optional(candidates.front().word);

  const float lmWeight = params_.lmWeight;
  if (context) {
    for (Candidate& c : candidates) {
      const float a = lexicon_.lmLogProb(c.index, previousId);
      const float h = gate ? lexicon_.logPrior(c.index) : a;
      const float lm = (c.lm - h) + context->mix(c.index, a);
      c.score = (c.score - lmWeight * c.lm) + lmWeight * lm;
      c.lm = lm;
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  if (params_.adjLmWeight > 0) adjacentSwap(candidates);
  if (innerTop && candidates.front().word != *innerTop) result.topWithoutContext = innerTop;

  if (hinted) {
    const std::optional<std::string> top = candidates.empty() ? std::nullopt : std::optional(candidates.front().word);
    if (DoubleHints::apply(*doubles, candidates, doubleParams) && top) result.topWithoutDoubles = top;
  }
  if (candidates.size() > static_cast<std::size_t>(topK)) candidates.resize(static_cast<std::size_t>(topK));
  return result;
}

void SwipeDecoder::adjacentSwap(std::vector<Candidate>& candidates) const {
  if (candidates.size() < 2) return;
  const float lmWeight = params_.lmWeight, adjLmWeight = params_.adjLmWeight;
  const Candidate& top = candidates.front();
  const std::span<const std::uint8_t> topKeys = lexicon_.keys(top.index);
  const float gT = top.score - lmWeight * top.lm;
  const float aT = gT + adjLmWeight * top.lm;
  const std::size_t last = std::min<std::size_t>(candidates.size() - 1, kSwapRunnersUp);
  for (std::size_t r = 1; r <= last; ++r) {
    const Candidate& runner = candidates[r];
    const std::span<const std::uint8_t> keys = lexicon_.keys(runner.index);
    if (keys.size() != topKeys.size()) continue;
    std::size_t differing = 0, at = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] != topKeys[k]) ++differing, at = k;
    }
    if (differing != 1) continue;
    if (!(centers_[topKeys[at]].distance(centers_[keys[at]]) < kSwapDistance)) continue;
    const float gR = runner.score - lmWeight * runner.lm;
    if (!(gR - gT > params_.adjShapeGap)) continue;
    if (!(aT < gR + adjLmWeight * runner.lm)) continue;
    std::rotate(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(r),
                candidates.begin() + static_cast<std::ptrdiff_t>(r) + 1);
    return;
  }
}

}  // namespace tamsel::swipe
