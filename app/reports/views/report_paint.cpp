#include "app/reports/views/report_paint.h"

#include <cmath>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace tamsel::app::reports_views {

QFont systemFont(double size, QFont::Weight weight) {
  QFont font = QApplication::font();
  font.setPixelSize(static_cast<int>(std::lround(size)));
  font.setWeight(weight);
  return font;
}

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour) {
  if (colour.alpha() == 0) return;
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  painter.fillPath(path, colour);
}

void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& colour, double width) {
  if (colour.alpha() == 0 || width <= 0) return;
  const double half = width / 2;
  QPainterPath path;
  path.addRoundedRect(rect.adjusted(half, half, -half, -half), std::max(0.0, radius - half), std::max(0.0, radius - half));
  painter.strokePath(path, QPen(colour, width));
}

}  // namespace tamsel::app::reports_views
