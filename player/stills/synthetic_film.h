#pragma once
// SyntheticFilm: a drawn landscape that stands in for video in the stills: a sky gradient down to the
// horizon at 0.58 of the height, the sun at dusk, and two or three ridges of summed sines. It fills
// the widget; `paint` draws the same into any painter (the sample artwork and test frames).
#include <QSizeF>
#include <QWidget>

#include "player/stills/still_samples.h"

class QPainter;

namespace tamsel::player::stills {

class SyntheticFilm : public QWidget {
 public:
  // `hue` moves only the dusk sky's top colour.
  SyntheticFilm(Scene scene, double hue, QWidget* parent = nullptr);
  Scene scene() const { return scene_; }
  double hue() const { return hue_; }
  static void paint(QPainter& painter, QSizeF size, Scene scene, double hue);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Scene scene_;
  double hue_;
};

}  // namespace tamsel::player::stills
