// The program's panel parts: the graphics that are views of their own.
#include "player/stats/views/stats_overlay.h"
#include "player/stats/views/stats_views.h"

namespace tamsel::player::stats_views {

StatsOverlayParts StatsOverlayParts::standard() {
  StatsOverlayParts parts;
  parts.gutterAxis = [] { return new GutterAxis; };
  return parts;
}

}  // namespace tamsel::player::stats_views
