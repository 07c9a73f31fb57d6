#include "player/media/embedded_subtitle.h"

#include <algorithm>
#include <cmath>

namespace tamsel::player {

std::expected<EmbeddedSubtitleCue, EmbeddedSubtitleError> EmbeddedSubtitleCue::make(double start, double end,
                                                                                   std::string text) {
  if (!std::isfinite(start) || !std::isfinite(end) || !(start < end)) {
    return std::unexpected(EmbeddedSubtitleError::invalidTiming);
  }
  return EmbeddedSubtitleCue{start, end, std::move(text)};
}

EmbeddedSubtitleTimeline::EmbeddedSubtitleTimeline(std::vector<EmbeddedSubtitleCue> given) : cues(std::move(given)) {
  std::stable_sort(cues.begin(), cues.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
}

std::vector<EmbeddedSubtitleCue> EmbeddedSubtitleTimeline::cuesAt(double time) const {
  std::vector<EmbeddedSubtitleCue> found;
  if (!std::isfinite(time)) return found;
  for (const EmbeddedSubtitleCue& cue : cues) {
    if (cue.start > time) break;
    if (time < cue.end) found.push_back(cue);
  }
  return found;
}

}  // namespace tamsel::player
