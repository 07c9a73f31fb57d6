#pragma once
// Fills a rounded rectangle, anti-aliased: the tiles, hover tints and bars of the settings views.
#include <QColor>
#include <QRectF>

class QPainter;

namespace tamsel::app::views {

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour);
// `colour` at `opacity` (0…1) of its own alpha.
QColor withOpacity(QColor colour, double opacity);

}  // namespace tamsel::app::views
