#pragma once
// PathFlow: the playback path diagram at the head of the "Playback path" section, drawn from one
// sample's engine snapshot (PlaybackPath): the source chain into the demuxer and its state, a line
// per packet queue (glyph, name, a fill gauge, the count, the route to its output, cut at its end)
// and the caption branch. Monospaced, one line each, nothing wraps. Object names: "pathSource",
// "pathVideo", "pathAudio", "pathCaptions" for the lines. A later sample draws the lines again only
// when its path differs.
#include <optional>

#include "player/stats/playback_path.h"
#include "player/stats/views/stats_panel_part.h"

namespace tamsel::player::stats_views {

class PathFlow final : public StatsPanelPart {
 public:
  PathFlow(const EngineSnapshot& engine, const StatsSample& sample, QWidget* parent = nullptr);
  // The sample's engine snapshot: an engine snapshot it must have.
  void setSample(const StatsSample& sample, WallTime now) override;

 private:
  void draw(PlaybackPath path);
  std::optional<PlaybackPath> path_;
};

}  // namespace tamsel::player::stats_views
