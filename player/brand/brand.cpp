#include "player/brand/brand.h"

#include <QPalette>

namespace tamsel::player::brand {

QColor ink() { return QColor(12, 11, 9); }
QColor inkRaised() { return QColor(26, 24, 20); }
QColor inkLine() { return QColor::fromRgbF(1.0f, 0.96f, 0.88f, 0.1f); }
QColor honey() { return QColor(238, 178, 74); }
QColor honeyDeep() { return QColor(217, 154, 53); }
QColor text() { return QColor(245, 241, 233); }
QColor mist() { return QColor(169, 184, 196); }
QColor textSecondary() { return mist(); }
QColor textTertiary() { return withOpacity(mist(), 0.62); }

QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

void brandPage(QWidget& page) {
  QPalette palette = page.palette();
  palette.setColor(QPalette::Window, ink());
  page.setPalette(palette);
  page.setAutoFillBackground(true);
}

}  // namespace tamsel::player::brand
