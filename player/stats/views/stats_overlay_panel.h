#pragma once
// The panel the overlay host lays over the player: the one place that names it. Until the full
// statistics panel (StatsOverlay, its rows in numbered sections) is wired here, it is a plain card
// of the same width: the position line, the identity line and, at the full level, the playback path
// and the caption windows of the current sample, rebuilt with each new sample.
#include <QWidget>

#include "player/stats/player_stats.h"
#include "player/stats/stats_overlay_state.h"

namespace tamsel::player::stats_views {

QWidget* makeStatsPanel(PlayerStats& stats, StatsOverlayState& state, QWidget* parent);

}  // namespace tamsel::player::stats_views
