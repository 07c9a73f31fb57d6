#pragma once
// TVStill: a caption on a 1920 × 1080 television canvas: the film fitted to `display`, the caption
// placed by the caption layout for a screen (4 % of its height, 60 points clear at the bottom and 80
// at the sides, `scale` times), and with `guides` the safe area in green and the picture in red.
#include <QSizeF>
#include <QWidget>

#include "player/captions/caption_style.h"
#include "player/captions/caption_timeline.h"

namespace tamsel::player::stills {

class TVStill : public QWidget {
 public:
  TVStill(QSizeF display, const DisplayCue& cue, bool guides, double scale, const CaptionStyle& style,
          QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tamsel::player::stills
