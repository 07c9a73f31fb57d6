// The program's panel parts. The gutter axis, the playback path diagram and the caption-window
// timeline and line are views of their own; each is named here once it exists, and until then its
// place in the panel stays out.
#include "player/stats/views/stats_overlay.h"

namespace tamsel::player::stats_views {

StatsOverlayParts StatsOverlayParts::standard() { return {}; }

}  // namespace tamsel::player::stats_views
