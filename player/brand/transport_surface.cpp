#include "player/brand/transport_surface.h"

#include <QPainter>

#include "player/brand/brand.h"
#include "player/brand/capsule.h"

namespace tamsel::player::brand {

TransportSurface::TransportSurface(double radius, QWidget* parent) : QWidget(parent), radius_(radius) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void TransportSurface::paint(QPainter& painter, const QRectF& frame, double radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = radius < 0 ? capsule(frame) : roundedRect(frame, radius);
  // The ultra-thin material's tint, at 0.9.
  painter.fillPath(shape, withOpacity(QColor(128, 128, 128, 77), 0.9));
  painter.fillPath(shape, withOpacity(ink(), 0.42));
  painter.fillPath(insideStroke(frame, 1, radius), inkLine());
  painter.restore();
}

void TransportSurface::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, QRectF(rect()), radius_);
}

}  // namespace tamsel::player::brand
