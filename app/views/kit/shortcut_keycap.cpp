#include "app/views/kit/shortcut_keycap.h"

#include <cmath>

#include <QPainter>

namespace tamsel::app::views {

namespace {
constexpr double paddingX = 8, paddingY = 3, radius = 6;

QFont legendFont(QFont font) {
  font.setPointSizeF(12);
  font.setWeight(QFont::DemiBold);
  return font;
}
}  // namespace

ShortcutKeycap::ShortcutKeycap(std::string text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
  setObjectName("shortcutKeycap");
  setFont(legendFont(font()));
  setAccessibleName(QString::fromStdString(text_));
}

QSize ShortcutKeycap::sizeHint() const {
  const QFontMetricsF metrics(font());
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(QString::fromStdString(text_)) + 2 * paddingX)),
          static_cast<int>(std::ceil(metrics.height() + 2 * paddingY))};
}

void ShortcutKeycap::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF cap = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setBrush(palette().color(QPalette::Button));
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  painter.drawRoundedRect(cap, radius, radius);
  painter.setPen(palette().color(QPalette::PlaceholderText));
  painter.drawText(rect(), Qt::AlignCenter, QString::fromStdString(text_));
}

}  // namespace tamsel::app::views
