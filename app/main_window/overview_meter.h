#pragma once
// OverviewMeter: the overview's loudness meter (the setup shows it too). A bar from −60 LUFS at the
// left edge to 0 at the right: a faint track in the green, yellow and red zones, the live fill and
// hold marker (LoudnessBar::draw, painted inside a LevelMeterView, so a level event repaints only
// that surface), tick labels at −40, −18 and −6 and the caption "LUFS". While `shown` is off it
// shows no fill and no marker. Main thread; the level outlives the meter.
#include <utility>
#include <vector>

#include <QRectF>
#include <QWidget>

#include "app/views/kit/level_meter_view.h"

namespace tamsel::app::main_window {

struct LoudnessBar {
  // Where a loudness sits on the bar, 0…1.
  static double fraction(double lufs);
  // The fill (zone colours fixed to scale positions, clipped to the filled length) and the hold marker.
  static void draw(QPainter& painter, const views::LevelMeterView::Reading& reading, const QRectF& rect);
  // The filled width and the hold marker's rectangle (none when the hold is at or below −60).
  static double fillWidth(double lufs, const QRectF& rect) { return rect.width() * fraction(lufs); }
  static QRectF holdMarker(double holdLufs, const QRectF& rect);
};

class OverviewMeter : public QWidget {
 public:
  OverviewMeter(InputLevel* level, bool shown, QWidget* parent = nullptr);
  void setShown(bool shown);
  views::LevelMeterView& live() const { return *live_; }
  // Tall enough for the scale's labels under the bar (a 24-point meter cut them at half height).
  QSize minimumSizeHint() const override;
  // Where the scale's labels ("−40", "−18", "−6") and the "LUFS" caption are drawn, in that order.
  std::vector<std::pair<QString, QRectF>> texts() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  views::LevelMeterView* live_;
};

}  // namespace tamsel::app::main_window
