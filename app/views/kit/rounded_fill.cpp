#include "app/views/kit/rounded_fill.h"

#include <QPainter>
#include <QPainterPath>

namespace tamsel::app::views {

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour) {
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(rect, radius, radius);
  painter.fillPath(shape, colour);
}

QColor withOpacity(QColor colour, double opacity) {
  colour.setAlphaF(colour.alphaF() * opacity);
  return colour;
}

}  // namespace tamsel::app::views
