#include "app/indicator/presentation_profiler.h"

namespace tamsel::app::indicator {

void DictationIndicatorPresentationProfiler::record(const std::optional<std::string>& caretSource, bool caretChanged,
                                                    bool levelsChanged) {
  ++updateCount;
  if (caretChanged) ++caretChangeCount;
  if (levelsChanged) ++levelChangeCount;
  if (caretSource) ++caretSources[*caretSource];
}

std::optional<std::string> DictationIndicatorPresentationProfiler::endSegment(const std::string& reason) {
  if (updateCount == 0) return std::nullopt;
  std::string sources;
  for (const auto& [label, count] : caretSources) sources += (sources.empty() ? "" : ",") + label + "=" + std::to_string(count);
  std::string line = "INDICATOR PRESENTATION: " + reason + " updates=" + std::to_string(updateCount) +
                     " caret_changes=" + std::to_string(caretChangeCount) + " level_changes=" +
                     std::to_string(levelChangeCount) + " caret_sources=" + (sources.empty() ? "none" : sources);
  updateCount = caretChangeCount = levelChangeCount = 0;
  caretSources.clear();
  return line;
}

}  // namespace tamsel::app::indicator
