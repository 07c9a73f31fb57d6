#include "app/indicator/views/caret_panel.h"

#include <cmath>

#include "platform/ui/screen_points.h"

namespace tamsel::app::indicator {

CaretPanel::CaretPanel(std::function<PanelSpace()> space, Style style)
    : FloatingPanel(Kind::caretSide), space_(std::move(space)) {
  // Unmanaged by the window manager: on every workspace, above full-screen windows, out of the
  // task list and never focused.
  setWindowFlag(Qt::X11BypassWindowManagerHint, true);
  setWindowFlag(Qt::NoDropShadowWindowHint, !style.shadow);
  setIgnoresMouse(style.ignoresMouse);
}

Rect CaretPanel::frame() const { return frameIn(space_()); }

void CaretPanel::setFrame(const Rect& frame) { setFrameIn(space_(), frame); }

Rect CaretPanel::frameIn(const PanelSpace& space) const {
  const double k = space.pixelsPerPoint;
  const QRectF pixels = platform::ui::devicePixelRect(QRectF(geometry()));
  return {pixels.x() / k, space.primaryHeight - pixels.bottom() / k, pixels.width() / k, pixels.height() / k};
}

void CaretPanel::setFrameIn(const PanelSpace& space, const Rect& frame) {
  const double k = space.pixelsPerPoint;
  const QRectF logical = platform::ui::logicalRect(
      QRectF(frame.x * k, (space.primaryHeight - frame.maxY()) * k, frame.width * k, frame.height * k));
  setGeometry(static_cast<int>(std::lround(logical.x())), static_cast<int>(std::lround(logical.y())),
              static_cast<int>(std::lround(logical.width())), static_cast<int>(std::lround(logical.height())));
}

Point CaretPanel::origin() const {
  const Rect current = frame();
  return {current.x, current.y};
}

void CaretPanel::setOrigin(Point origin) {
  const PanelSpace space = space_();
  const Rect current = frameIn(space);
  setFrameIn(space, {origin.x, origin.y, current.width, current.height});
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
