#pragma once
// BrandMotionView: the brand motion mark drawn in a square of `side` points: the model's three
// chains stroked in one colour (width 2.35/24 of the side, round caps and joins), later chains over
// earlier ones. While shown it redraws from a QTimer on the main loop at the screen's rate; its clock
// lives as long as the view. A still (`still`) is one frozen frame a given time after appearing.
// Accessibility: one element named "Working".
#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QTimer>
#include <QWidget>

#include "player/brand/brand_motion_core.h"

namespace tamsel::player::brand {

class BrandMotionView : public QWidget {
 public:
  // `now`: the frame date in seconds (a steady clock when none; tests pass their own).
  BrandMotionView(double side, QColor color, std::function<double()> now = {}, bool reduceMotion = false,
                  QWidget* parent = nullptr);
  // A still of the mark `seconds` after it appeared; it never animates.
  static std::unique_ptr<BrandMotionView> still(double seconds, double side, QColor color, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  const BrandMotionClock& clock() const { return clock_; }
  // Draws the next frame now, as the timer does.
  void advance();
  // Strokes `frame` into a square canvas of `side`.
  static void draw(class QPainter& painter, const BrandMotionCore::Frame& frame, double side, const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double side_;
  QColor color_;
  std::function<double()> now_;
  bool reduceMotion_;
  BrandMotionClock clock_;
  std::optional<BrandMotionCore::Frame> frame_;
  QTimer timer_;
  bool frozen_ = false;
};

}  // namespace tamsel::player::brand
