#include "platform/ui/focus_ring.h"

#include "platform/ui/padded_style.h"

namespace tamsel::platform::ui {

bool showsFocusRing(const QWidget& widget) {
  return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void drawFocusRing(QPainter& painter, const QWidget& widget, const QRectF& shape, double radius) {
  if (!showsFocusRing(widget)) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  constexpr double width = PaddedStyle::ringWidth;
  painter.setPen(QPen(PaddedStyle::ringColour(widget.palette()), width));
  const QRectF ring = shape.adjusted(width / 2, width / 2, -width / 2, -width / 2);
  painter.drawRoundedRect(ring, std::max(0.0, radius - width / 2), std::max(0.0, radius - width / 2));
  painter.restore();
}

}  // namespace tamsel::platform::ui
