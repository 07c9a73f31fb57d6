#pragma once
// PlaceholderWingIcon: the 1024-point placeholder icon: an ink rounded square with a honey wing over a
// deeper honey one and two ink veins, drawn in the fixed coordinates of a 1024 × 1024 box (not scaled
// to the widget).
#include <QWidget>

namespace tamsel::player::stills {

class PlaceholderWingIcon : public QWidget {
 public:
  explicit PlaceholderWingIcon(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tamsel::player::stills
