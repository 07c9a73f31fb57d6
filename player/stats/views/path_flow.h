#pragma once
// PathFlow: the playback path diagram at the head of the "Playback path" section, drawn from one
// sample's engine snapshot (PlaybackPath): the source chain into the demuxer and its state, a line
// per packet queue (glyph, name, a fill gauge, the count, the route to its output, cut at its end)
// and the caption branch. Monospaced, one line each, nothing wraps. Object names: "pathSource",
// "pathVideo", "pathAudio", "pathCaptions" for the lines.
#include <QWidget>

#include "player/stats/stats_sample.h"

namespace tamsel::player::stats_views {

class PathFlow final : public QWidget {
 public:
  PathFlow(const EngineSnapshot& engine, const StatsSample& sample, QWidget* parent = nullptr);
};

}  // namespace tamsel::player::stats_views
