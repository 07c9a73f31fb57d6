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

namespace {

// The screen whose area (in points, or in device pixels) holds the point, else the primary one.
const QScreen* screenHolding(QPointF point, bool devicePixels) {
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRectF logical = screen->geometry();
    const QRectF area = devicePixels ? QRectF(logical.topLeft(), logical.size() * screen->devicePixelRatio()) : logical;
    if (area.contains(point)) return screen;
  }
  return QGuiApplication::primaryScreen();
}

}  // namespace

QRectF devicePixelRect(const QRectF& logical) {
  const QScreen* screen = screenHolding(logical.topLeft(), false);
  if (screen == nullptr) return logical;
  const double ratio = screen->devicePixelRatio();
  const QPointF origin = screen->geometry().topLeft();
  return {origin + (logical.topLeft() - origin) * ratio, logical.size() * ratio};
}

QRectF logicalRect(const QRectF& devicePixels) {
  const QScreen* screen = screenHolding(devicePixels.topLeft(), true);
  if (screen == nullptr) return devicePixels;
  const double ratio = screen->devicePixelRatio();
  const QPointF origin = screen->geometry().topLeft();
  return {origin + (devicePixels.topLeft() - origin) / ratio, devicePixels.size() / ratio};
}

double qtPoints(double viewPoints) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96;
  return viewPoints * 72 / dpi;
}

}  // namespace tamsel::platform::ui
