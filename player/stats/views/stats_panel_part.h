#pragma once
// StatsPanelPart: a graphic of the statistics panel drawn by a view of its own (the path diagram, the
// caption windows), kept between drawings: each later drawing hands it that drawing's sample and the
// wall clock's time then, so a sample that moves nothing it shows makes nothing again.
#include <QWidget>

#include "player/stats/stats_sample.h"

namespace tamsel::player::stats_views {

class StatsPanelPart : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void setSample(const StatsSample& sample, WallTime now) = 0;
};

}  // namespace tamsel::player::stats_views
