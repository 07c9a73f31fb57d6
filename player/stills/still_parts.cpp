#include "player/stills/still_parts.h"

#include <QPainter>
#include <QPalette>
#include <QWidget>

#include "platform/ui/dynamic_color.h"
#include "player/brand/capsule.h"

namespace tamsel::player::stills {

void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(brand::capsule(rect), colour);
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
