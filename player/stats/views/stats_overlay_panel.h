#pragma once
// The panel the overlay host lays over the player (StatsOverlay with the program's parts): the one
// place that names it.
#include <QWidget>

#include "player/stats/player_stats.h"
#include "player/stats/stats_overlay_state.h"

namespace tamsel::player::stats_views {

QWidget* makeStatsPanel(PlayerStats& stats, StatsOverlayState& state, QWidget* parent);

}  // namespace tamsel::player::stats_views
