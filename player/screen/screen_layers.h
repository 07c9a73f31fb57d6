#pragma once
// Two plain layers of the player screen that take no clicks: the scrim that darkens the picture under
// the transport (at the top and, more strongly, at the bottom, clear just above the middle), and the
// developer's overlay grid of the screen's layout margins (setting "player.overlayGrid").
#include <QWidget>

namespace tamsel::player::screen {

class Scrim : public QWidget {
 public:
  explicit Scrim(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class OverlayGrid : public QWidget {
 public:
  explicit OverlayGrid(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tamsel::player::screen
