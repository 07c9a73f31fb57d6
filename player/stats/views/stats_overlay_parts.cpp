// The program's panel parts: the graphics that are views of their own.
#include "player/stats/views/path_flow.h"
#include "player/stats/views/stats_overlay.h"
#include "player/stats/views/stats_views.h"
#include "player/stats/views/window_timeline.h"

namespace tamsel::player::stats_views {

StatsOverlayParts StatsOverlayParts::standard() {
  StatsOverlayParts parts;
  parts.gutterAxis = [] { return new GutterAxis; };
  parts.pathFlow = [](const StatsSample& sample, StatsOverlayState&, WallTime) { return new PathFlow(*sample.engine, sample); };
  parts.windowTimeline = [](const StatsSample& sample, StatsOverlayState& state, WallTime now) {
    return new WindowTimeline(sample, state, now);
  };
  parts.windowLine = [](const StatsSample& sample, StatsOverlayState& state, WallTime now) {
    return new WindowLine(sample, state, now);
  };
  return parts;
}

}  // namespace tamsel::player::stats_views
