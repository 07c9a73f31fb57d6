#include "player/stills/still_parts.h"

#include <algorithm>

#include <QPainter>
#include <QPalette>
#include <QWidget>

#include "platform/ui/dynamic_color.h"

namespace tamsel::player::stills {

void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& colour) {
  const double radius = std::min(rect.width(), rect.height()) / 2;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawRoundedRect(rect, radius, radius);
  painter.restore();
}

void forceDark(QWidget& widget) {
  platform::ui::setAppearance(widget, platform::ui::Appearance::dark);
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, platform::ui::rgb(0x1E1E1E));
  palette.setColor(QPalette::WindowText, platform::ui::rgb(0xFFFFFF, 0.85));
  widget.setPalette(palette);
}

QColor primaryColour(const QWidget& widget) {
  return platform::ui::DynamicColor::of(0x000000, 0.85, 0xFFFFFF, 0.85).resolve(widget);
}

QColor secondaryColour(const QWidget& widget) {
  return platform::ui::DynamicColor::of(0x000000, 0.5, 0xFFFFFF, 0.55).resolve(widget);
}

}  // namespace tamsel::player::stills
