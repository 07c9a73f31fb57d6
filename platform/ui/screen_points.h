#pragma once
// Screen coordinates: the layouts are given in points from the bottom-left corner of the primary
// screen, y growing upwards; Qt places windows from the top-left corner, y growing downwards. Every
// view converts here, over the primary screen's height (or a given height, for pure uses).
#include <QPointF>
#include <QRectF>

namespace tamsel::platform::ui {

// The primary screen's height in points (0 without a screen).
double primaryScreenHeight();

QPointF fromBottomLeft(QPointF point, double screenHeight);
QRectF fromBottomLeft(const QRectF& rect, double screenHeight);
QPointF toBottomLeft(QPointF point, double screenHeight);
QRectF toBottomLeft(const QRectF& rect, double screenHeight);

// Over the primary screen.
inline QPointF fromBottomLeft(QPointF point) { return fromBottomLeft(point, primaryScreenHeight()); }
inline QRectF fromBottomLeft(const QRectF& rect) { return fromBottomLeft(rect, primaryScreenHeight()); }
inline QPointF toBottomLeft(QPointF point) { return toBottomLeft(point, primaryScreenHeight()); }
inline QRectF toBottomLeft(const QRectF& rect) { return toBottomLeft(rect, primaryScreenHeight()); }

// Qt's global points and the window system's device pixels (an X11 desktop's root pixels): each Qt
// screen keeps its origin in device pixels and scales within it by its device pixel ratio; outside
// every screen the primary one's holds. A rectangle goes by its top-left corner's screen.
QRectF devicePixelRect(const QRectF& logical);
QRectF logicalRect(const QRectF& devicePixels);

// Qt's point size (1/72 inch) for a size in view points, one to a pixel at scale 1, as every
// player view measures: over the primary screen's logical dots per inch (96 without a screen).
double qtPoints(double viewPoints);

}  // namespace tamsel::platform::ui
