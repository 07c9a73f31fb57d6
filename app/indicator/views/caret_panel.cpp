#include "app/indicator/views/caret_panel.h"

#include <cmath>

#include <QImage>

#include "platform/ui/screen_points.h"

namespace tamsel::app::indicator {

CaretPanel::CaretPanel(std::function<PanelSpace()> space, Style style, PanelSurface surface)
    : FloatingPanel(Kind::caretSide), space_(std::move(space)), surface_(surface) {
  // Unmanaged by the window manager: on every workspace, above full-screen windows, out of the
  // task list and never focused.
  setWindowFlag(Qt::X11BypassWindowManagerHint, true);
  setWindowFlag(Qt::NoDropShadowWindowHint, !style.shadow);
  setIgnoresMouse(style.ignoresMouse);
  if (surface_.kind != PanelSurface::Kind::window) {
    // Shown to its widgets (their show events, their frame tickers) without a window of Qt's.
    setAttribute(Qt::WA_DontShowOnScreen);
  }
  if (surface_.kind == PanelSurface::Kind::overlayLayer && surface_.layerShell != nullptr)
    overlay_ = surface_.layerShell->makeSurface("tamsel-indicator");
}

Rect CaretPanel::frame() const { return frameIn(space_()); }

void CaretPanel::setFrame(const Rect& frame) { setFrameIn(space_(), frame); }

Rect CaretPanel::frameIn(const PanelSpace& space) const {
  const double k = space.pixelsPerPoint;
  // Without a window of Qt's the geometry is the compositor's own logical pixels.
  const QRectF pixels = surface_.kind == PanelSurface::Kind::window ? platform::ui::devicePixelRect(QRectF(geometry()))
                                                                    : QRectF(geometry());
  return {pixels.x() / k, space.primaryHeight - pixels.bottom() / k, pixels.width() / k, pixels.height() / k};
}

void CaretPanel::setFrameIn(const PanelSpace& space, const Rect& frame) {
  const double k = space.pixelsPerPoint;
  const QRectF pixels(frame.x * k, (space.primaryHeight - frame.maxY()) * k, frame.width * k, frame.height * k);
  const QRectF logical = surface_.kind == PanelSurface::Kind::window ? platform::ui::logicalRect(pixels) : pixels;
  setGeometry(static_cast<int>(std::lround(logical.x())), static_cast<int>(std::lround(logical.y())),
              static_cast<int>(std::lround(logical.width())), static_cast<int>(std::lround(logical.height())));
  refreshSurface();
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
  if (surface_.kind == PanelSurface::Kind::none) return;
  show();
  if (surface_.kind == PanelSurface::Kind::window) raise();  // the overlay layer is above every window
  refreshSurface();
}

void CaretPanel::hideEvent(QHideEvent* event) {
  FloatingPanel::hideEvent(event);
  if (overlay_) overlay_->hide();  // also when closed
}

void CaretPanel::refreshSurface() {
  // Rendering may polish and resize the widgets, whose owner then asks again: one frame at a time.
  if (!overlay_ || !isVisible() || refreshing_) return;
  refreshing_ = true;
  // A connection that is gone leaves the panel unseen; the next frame tries again.
  (void)overlay_->present(geometry().topLeft(), size(), [this](QPainter& painter) { paintContent(painter); });
  refreshing_ = false;
}

void CaretPanel::paintContent(QPainter& painter) {
  // Drawn whole first, then at the panel's opacity (the follower's fades): the widgets set their
  // own opacities as they paint.
  const qreal scale = painter.device()->devicePixelRatioF();
  QImage content(size() * scale, QImage::Format_ARGB32_Premultiplied);
  content.setDevicePixelRatio(scale);
  content.fill(Qt::transparent);
  render(&content, QPoint(), QRegion(), QWidget::DrawChildren);
  painter.save();
  painter.setOpacity(windowOpacity());
  painter.drawImage(QPointF(0, 0), content);
  painter.restore();
}

}  // namespace tamsel::app::indicator
