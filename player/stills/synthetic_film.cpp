#include "player/stills/synthetic_film.h"

#include <cmath>
#include <numbers>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tamsel::player::stills {

namespace {

// Hue, saturation and brightness, the hue taken round the circle.
QColor hsb(double hue, double saturation, double brightness) {
  return QColor::fromHsvF(static_cast<float>(hue - std::floor(hue)), static_cast<float>(saturation),
                          static_cast<float>(brightness));
}

struct Ridge {
  double base, amplitude, p1, p2;  // base and amplitude in heights; base above the horizon
  QColor fill;
};

void ridge(QPainter& painter, double w, double h, double horizon, const Ridge& ridge) {
  const double base = horizon + ridge.base * h, amplitude = ridge.amplitude * h;
  QPainterPath path(QPointF(0, h));
  for (int i = 0; i <= 64; ++i) {
    const double x = i / 64.0;
    const double wave = 0.6 * std::sin(2 * std::numbers::pi * x * 1.3 + ridge.p1) +
                        0.4 * std::sin(2 * std::numbers::pi * x * 3.1 + ridge.p2);
    path.lineTo(w * x, base - amplitude * wave);
  }
  path.lineTo(w, h);
  path.closeSubpath();
  painter.fillPath(path, ridge.fill);
}

}  // namespace

SyntheticFilm::SyntheticFilm(Scene scene, double hue, QWidget* parent) : QWidget(parent), scene_(scene), hue_(hue) {
  setObjectName("syntheticFilm");
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SyntheticFilm::paint(QPainter& painter, QSizeF size, Scene scene, double hue) {
  const double w = size.width(), h = size.height(), horizon = 0.58 * h;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QLinearGradient sky(QPointF(0, 0), QPointF(0, horizon));
  if (scene == Scene::snow) {
    sky.setColorAt(0, QColor::fromRgbF(0.7f, 0.8f, 0.9f));
    sky.setColorAt(1, QColor::fromRgbF(0.95f, 0.96f, 0.97f));
  } else {
    sky.setColorAt(0, hsb(0.62 + 0.1 * hue, 0.6, 0.28));
    sky.setColorAt(0.5, hsb(0.95, 0.35, 0.62));
    sky.setColorAt(1, hsb(0.08, 0.62, 0.96));
  }
  painter.fillRect(QRectF(0, 0, w, h), sky);
  if (scene == Scene::dusk) {
    painter.setBrush(hsb(0.12, 0.25, 1));
    painter.drawEllipse(QRectF(0.62 * w, horizon - 0.12 * h, 0.16 * h, 0.16 * h));
  }
  if (scene == Scene::snow) {
    ridge(painter, w, h, horizon, {0, 0.05, 0, 0, QColor::fromRgbF(0.18f, 0.24f, 0.22f)});
    ridge(painter, w, h, horizon, {0.05, 0.03, 2.3, 4.6, QColor::fromRgbF(0.94f, 0.95f, 0.97f)});
    ridge(painter, w, h, horizon, {0.22, 0.04, 0.6, 1.2, QColor::fromRgbF(0.86f, 0.89f, 0.93f)});
  } else {
    ridge(painter, w, h, horizon, {0, 0.07, 0, 0, QColor::fromRgbF(0.09f, 0.09f, 0.09f)});
    ridge(painter, w, h, horizon, {0.08, 0.05, 1.7, 3.4, QColor::fromRgbF(0.05f, 0.045f, 0.05f)});
  }
  painter.restore();
}

void SyntheticFilm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, QSizeF(size()), scene_, hue_);
}

}  // namespace tamsel::player::stills
