#include "engine/timing/timing_decode.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "platform/base/check.h"

namespace tamsel::engine::TimingDecode {

std::optional<std::vector<std::pair<int, int>>> monotoneSpans(const std::vector<std::vector<std::vector<float>>>& words,
                                                              float zeroSpanPenalty,
                                                              const std::optional<std::vector<int>>& runs) {
  if (words.empty() || words.front().empty()) return std::vector<std::pair<int, int>>{};
  const std::size_t frames = words.front().front().size();
  TAMSEL_CHECK(!runs || runs->size() >= frames, "monotoneSpans: a run number for every frame");
  constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

  // prev[f]: the best total of the words so far with the last of them ending at frame f.
  std::vector<float> prev(frames, 0.0f), cur(frames), best(frames);
  // Per word: the start chosen for each end frame, and where the previous word ends for each start.
  std::vector<std::vector<int>> from(words.size(), std::vector<int>(frames, 0));
  std::vector<std::vector<int>> arg(words.size(), std::vector<int>(frames, 0));

  for (std::size_t w = 0; w < words.size(); ++w) {
    TAMSEL_CHECK(words[w].size() >= 2 && words[w][0].size() >= frames && words[w][1].size() >= frames,
                 "monotoneSpans: every word has a start and an end row of every frame");
    const std::vector<float>& start = words[w][0];
    const std::vector<float>& end = words[w][1];
    std::vector<int>& wordFrom = from[w];
    std::vector<int>& wordArg = arg[w];

    // Running maximum of prev; an equal value moves the index forward (the latest end wins).
    for (std::size_t k = 0; k < frames; ++k) {
      if (k == 0 || prev[k] >= best[k - 1]) {
        best[k] = prev[k];
        wordArg[k] = static_cast<int>(k);
      } else {
        best[k] = best[k - 1];
        wordArg[k] = wordArg[k - 1];
      }
    }
    for (std::size_t j = 0; j < frames; ++j) {
      float top = minusInfinity;
      int topStart = 0;
      for (std::size_t k = 0; k <= j; ++k) {
        if (runs && (*runs)[k] != (*runs)[j]) continue;
        float score = (start[k] + end[j]) + best[k];
        if (k == j) score -= zeroSpanPenalty;
        if (score > top) {  // strictly larger: the earliest start keeps a tie
          top = score;
          topStart = static_cast<int>(k);
        }
      }
      cur[j] = top;
      wordFrom[j] = topStart;
    }
    prev.swap(cur);
  }

  // prev now holds the last word's totals: end at the largest, the earliest on ties.
  std::optional<std::size_t> last;
  for (std::size_t j = 0; j < frames; ++j) {
    if (std::isnan(prev[j])) continue;
    if (!last || prev[j] > prev[*last]) last = j;
  }
  bool anyFinite = false;
  for (float total : prev) anyFinite = anyFinite || std::isfinite(total);
  if (!anyFinite) return std::nullopt;

  std::vector<std::pair<int, int>> spans(words.size());
  int endFrame = static_cast<int>(*last);
  for (std::size_t w = words.size(); w-- > 0;) {
    const int startFrame = from[w][static_cast<std::size_t>(endFrame)];
    spans[w] = {startFrame, endFrame};
    endFrame = arg[w][static_cast<std::size_t>(startFrame)];
  }
  return spans;
}

}  // namespace tamsel::engine::TimingDecode
