#include "player/stats/views/graphics_text.h"

#include <QPainter>

#include "player/brand/brand_font.h"

namespace tamsel::player::stats_views {

QFont graphicsFont(double points, bool mono) { return brand::BrandFont::system(points, QFont::Normal, mono); }

QLabel* graphicsLabel(const QString& text, QColor colour, double points, bool mono, QWidget* parent, QFont::Weight weight) {
  auto* label = new QLabel(text, parent);
  label->setFont(brand::BrandFont::system(points, weight, mono));
  label->setTextFormat(Qt::PlainText);
  // Inside the section's header button a label would otherwise take the button's text role.
  label->setForegroundRole(QPalette::WindowText);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

QSize TailElidedLabel::minimumSizeHint() const { return {fontMetrics().horizontalAdvance(QStringLiteral("…")), QLabel::minimumSizeHint().height()}; }

void TailElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  // The whole text where the line is elided, for the pointer to read.
  const QString tip = shown == text() ? QString() : text();
  if (toolTip() != tip) setToolTip(tip);
  painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace tamsel::player::stats_views
