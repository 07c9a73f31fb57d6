#include "player/stats/views/stats_overlay_panel.h"

#include "player/stats/views/stats_overlay.h"

namespace tamsel::player::stats_views {

QWidget* makeStatsPanel(PlayerStats& stats, StatsOverlayState& state, QWidget* parent) {
  return new StatsOverlay(stats, state, StatsOverlayParts::standard(), parent);
}

}  // namespace tamsel::player::stats_views
