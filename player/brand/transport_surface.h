#pragma once
// TransportSurface: the translucent backing behind the player's small pills and cards (the fill-mode
// label, the hold-seek rate pill, the scrub callout, the audio question, the up-next card). Three
// layers of one shape: a frosted fill standing for the platform's ultra-thin material (Qt has no
// backdrop blur: a pale veil at 0.9 of the material's strength), ink at 0.42, and a 1-point inkLine
// border inside the edge, so the surface never grows by its border. It sits in this area because the
// player's chrome and caption views use it too.
#include <QWidget>

namespace tamsel::player::brand {

class TransportSurface : public QWidget {
 public:
  // radius < 0: a capsule (pills); otherwise a rounded rectangle of that corner radius (cards).
  explicit TransportSurface(double radius = -1, QWidget* parent = nullptr);
  double radius() const { return radius_; }
  // Paints the surface into `frame` of a painter, for views that draw it behind their own content.
  static void paint(class QPainter& painter, const QRectF& frame, double radius);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double radius_;
};

}  // namespace tamsel::player::brand
