#pragma once
// Two plain layers of the player screen that take no clicks: the scrim that darkens the picture under
// the transport (at the top and, more strongly, at the bottom, clear just above the middle), and the
// developer's overlay grid of the screen's layout margins (setting "player.overlayGrid"). Where the
// controls lie (the bands the screen names), the scrim darkens at least by `bandOpacity`, so that
// their light text reads 4.5:1 even over a white picture: the gradients alone left "Library" at 3.7:1.
#include <QWidget>

namespace tamsel::player::screen {

class Scrim : public QWidget {
 public:
  static constexpr double bandOpacity = 0.62;
  explicit Scrim(QWidget* parent = nullptr);
  // The controls' bands: from the top edge down to `top`, and from `bottom` down to the bottom edge.
  void setBands(int top, int bottom);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int top_ = 0;
  int bottom_ = 0;
};

class OverlayGrid : public QWidget {
 public:
  explicit OverlayGrid(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tamsel::player::screen
