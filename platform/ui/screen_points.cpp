#include "platform/ui/screen_points.h"

#include <QGuiApplication>
#include <QScreen>

namespace tamsel::platform::ui {

double primaryScreenHeight() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry().height() : 0.0;
}

// The flip is its own inverse: a point's y mirrors about the screen's height, a rectangle's top edge
// comes from the other one's bottom edge.
QPointF fromBottomLeft(QPointF point, double screenHeight) { return {point.x(), screenHeight - point.y()}; }
QRectF fromBottomLeft(const QRectF& rect, double screenHeight) {
  return {rect.x(), screenHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}
QPointF toBottomLeft(QPointF point, double screenHeight) { return fromBottomLeft(point, screenHeight); }
QRectF toBottomLeft(const QRectF& rect, double screenHeight) { return fromBottomLeft(rect, screenHeight); }

}  // namespace tamsel::platform::ui
