#include "player/brand/capsule.h"

#include <algorithm>

namespace tamsel::player::brand {

QPainterPath capsule(const QRectF& frame) {
  const double radius = std::min(frame.width(), frame.height()) / 2;
  return roundedRect(frame, radius);
}

QPainterPath roundedRect(const QRectF& frame, double radius) {
  QPainterPath path;
  path.addRoundedRect(frame, radius, radius);
  return path;
}

QPainterPath insideStroke(const QRectF& frame, double width, double radius) {
  const QRectF inner = frame.adjusted(width, width, -width, -width);
  const double outerRadius = radius < 0 ? std::min(frame.width(), frame.height()) / 2 : radius;
  const double innerRadius = radius < 0 ? std::min(inner.width(), inner.height()) / 2 : std::max(0.0, radius - width);
  QPainterPath ring = roundedRect(frame, outerRadius);
  ring.addPath(roundedRect(inner, innerRadius));
  ring.setFillRule(Qt::OddEvenFill);
  return ring;
}

}  // namespace tamsel::player::brand
