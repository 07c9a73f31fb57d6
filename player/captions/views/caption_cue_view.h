#pragma once
// CaptionCueView: one caption cue on screen. Stacked (the cue has a second language and a picture
// width): two boxes, the second language smaller on top, each re-flowed into at most two balanced
// lines no wider than 0.8 of the picture. Single: one box with the cue's own lines, the second
// language above at its scale and opacity. Words not yet spoken take the style's upcoming colour.
// No shadow or outline. Rebuilt by the overlays on every refresh.
#include <string>
#include <vector>

#include <QColor>
#include <QFont>
#include <QWidget>

#include "player/captions/views/caption_balance.h"
#include "player/captions/caption_timeline.h"

namespace tamsel::player::captions_views {

class CaptionCueView : public QWidget {
 public:
  CaptionCueView(const DisplayCue& cue, const CaptionStyle& style, double points, double now, double picture,
                 QWidget* parent = nullptr, const TextMeasure& measure = {});
  bool stacked() const { return stacked_; }
  // The text of each box, lines joined by "\n" (single mode: one entry per block of its one box).
  std::vector<std::string> texts() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Block {
    std::vector<std::vector<ColouredRun>> lines;
    QFont font;
    double opacity = 1;
  };
  struct Panel {
    std::vector<Block> blocks;
    double padX = 0, padY = 0, radius = 0, gap = 0;
    QColor backing;
  };
  QSizeF blockSize(const Block& block) const;
  QSizeF panelSize(const Panel& panel) const;

  bool stacked_ = false;
  double spacing_ = 0;
  std::vector<Panel> panels_;
};

}  // namespace tamsel::player::captions_views
