#include "app/indicator/caret_panel.h"

#include <cmath>

#include <QGuiApplication>
#include <QScreen>

namespace tamsel::app::indicator {

namespace {

// The Qt screen whose device-pixel area holds `pixel` (in the top-left space), else the primary one.
QScreen* screenOfPixel(QPointF pixel) {
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRectF logical = screen->geometry();
    const QRectF device(logical.topLeft(), logical.size() * screen->devicePixelRatio());
    if (device.contains(pixel)) return screen;
  }
  return QGuiApplication::primaryScreen();
}

// The Qt screen whose logical area holds `point`, else the primary one.
QScreen* screenOfPoint(QPoint point) {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->geometry().contains(point)) return screen;
  }
  return QGuiApplication::primaryScreen();
}

double ratioOf(const QScreen* screen) { return screen != nullptr ? screen->devicePixelRatio() : 1; }
QPointF originOf(const QScreen* screen) { return screen != nullptr ? QPointF(screen->geometry().topLeft()) : QPointF(); }

}  // namespace

CaretPanel::CaretPanel(std::function<PanelSpace()> space, Style style)
    : FloatingPanel(Kind::caretSide), space_(std::move(space)) {
  // Unmanaged by the window manager: on every workspace, above full-screen windows, out of the
  // task list and never focused.
  setWindowFlag(Qt::X11BypassWindowManagerHint, true);
  setWindowFlag(Qt::NoDropShadowWindowHint, !style.shadow);
  setIgnoresMouse(style.ignoresMouse);
}

Rect CaretPanel::frame() const {
  const PanelSpace space = space_();
  const QRect g = geometry();
  const QScreen* screen = screenOfPoint(g.topLeft());
  const double ratio = ratioOf(screen), perPoint = ratio / space.pixelsPerPoint;
  const QPointF origin = originOf(screen);
  const QPointF pixel = origin + (QPointF(g.topLeft()) - origin) * ratio;
  const double width = g.width() * perPoint, height = g.height() * perPoint;
  return {pixel.x() / space.pixelsPerPoint, space.primaryHeight - pixel.y() / space.pixelsPerPoint - height, width,
          height};
}

void CaretPanel::setFrame(const Rect& frame) {
  const PanelSpace space = space_();
  const QPointF pixel(frame.x * space.pixelsPerPoint, (space.primaryHeight - frame.maxY()) * space.pixelsPerPoint);
  const QScreen* screen = screenOfPixel(pixel);
  const double ratio = ratioOf(screen), perPoint = space.pixelsPerPoint / ratio;
  const QPointF origin = originOf(screen);
  const QPointF point = origin + (pixel - origin) / ratio;
  setGeometry(static_cast<int>(std::lround(point.x())), static_cast<int>(std::lround(point.y())),
              static_cast<int>(std::lround(frame.width * perPoint)), static_cast<int>(std::lround(frame.height * perPoint)));
}

Point CaretPanel::origin() const { return {frame().x, frame().y}; }

void CaretPanel::setOrigin(Point origin) {
  const Rect current = frame();
  setFrame({origin.x, origin.y, current.width, current.height});
}

void CaretPanel::setIgnoresMouse(bool ignores) {
  if (ignores == ignoresMouse()) return;
  const bool shown = isVisible();
  setWindowFlag(Qt::WindowTransparentForInput, ignores);  // hides a shown window
  if (shown) orderFront();
}

bool CaretPanel::ignoresMouse() const { return windowFlags().testFlag(Qt::WindowTransparentForInput); }

void CaretPanel::orderFront() {
  show();
  raise();
}

}  // namespace tamsel::app::indicator
