// The program's panel parts: the graphics that are views of their own.
#include <chrono>

#include "player/stats/views/path_flow.h"
#include "player/stats/views/stats_overlay.h"
#include "player/stats/views/stats_views.h"
#include "player/stats/views/window_timeline.h"

namespace tamsel::player::stats_views {

StatsOverlayParts StatsOverlayParts::standard() {
  StatsOverlayParts parts;
  parts.gutterAxis = [] { return new GutterAxis; };
  parts.pathFlow = [](const EngineSnapshot& engine, const StatsSample& sample) { return new PathFlow(engine, sample); };
  parts.windowTimeline = [](const StatsSample& sample, StatsOverlayState& state) {
    return new WindowTimeline(sample, state, std::chrono::system_clock::now());
  };
  parts.windowLine = [](const StatsSample& sample, StatsOverlayState& state) {
    return new WindowLine(sample, state, std::chrono::system_clock::now());
  };
  return parts;
}

}  // namespace tamsel::player::stats_views
