#include "app/indicator/caret_panel.h"

#include <cmath>

namespace tamsel::app::indicator {

CaretPanel::CaretPanel(std::function<double()> primaryHeight, Style style)
    : FloatingPanel(Kind::caretSide), primaryHeight_(std::move(primaryHeight)) {
  // Unmanaged by the window manager: on every workspace, above full-screen windows, out of the
  // task list and never focused.
  setWindowFlag(Qt::X11BypassWindowManagerHint, true);
  setWindowFlag(Qt::NoDropShadowWindowHint, !style.shadow);
  setIgnoresMouse(style.ignoresMouse);
}

Rect CaretPanel::frame() const {
  const QRect g = geometry();
  return {static_cast<double>(g.x()), primaryHeight_() - g.y() - g.height(), static_cast<double>(g.width()),
          static_cast<double>(g.height())};
}

void CaretPanel::setFrame(const Rect& frame) {
  const int width = static_cast<int>(std::lround(frame.width)), height = static_cast<int>(std::lround(frame.height));
  setGeometry(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(primaryHeight_() - frame.maxY())),
              width, height);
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
