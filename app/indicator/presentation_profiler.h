#pragma once
// DictationIndicatorPresentationProfiler: counts what one presentation segment of the pill received
// (updates, caret changes, level changes, caret sources) and writes it as one line when the
// segment ends: "INDICATOR PRESENTATION: <reason> updates=<u> caret_changes=<c> level_changes=<l>
// caret_sources=<label>=<n>,…" (labels in ascending order, "none" without any). A segment with no
// update writes nothing. Main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tamsel::app::indicator {

class DictationIndicatorPresentationProfiler {
 public:
  void record(const std::optional<std::string>& caretSource, bool caretChanged, bool levelsChanged);
  // The line to write, when anything was counted; then the counts start again.
  std::optional<std::string> endSegment(const std::string& reason);

  std::int64_t updateCount = 0;
  std::int64_t caretChangeCount = 0;
  std::int64_t levelChangeCount = 0;
  std::map<std::string, std::int64_t> caretSources;
};

}  // namespace tamsel::app::indicator
