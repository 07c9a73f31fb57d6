#pragma once
// What the report window's painted views share: the system font at a size and weight, and the
// rounded shapes they fill and outline (outlines stroked inside the shape's border).
#include <QColor>
#include <QFont>
#include <QRectF>

class QPainter;

namespace tamsel::app::reports_views {

QFont systemFont(double size, QFont::Weight weight = QFont::Normal);
void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour);
// A line of `width` drawn just inside the rounded rectangle's border.
void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& colour, double width);

}  // namespace tamsel::app::reports_views
