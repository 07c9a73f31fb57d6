#include "player/stats/views/graphics_text.h"

#include <QPainter>

#include "player/brand/brand_font.h"

namespace tamsel::player::stats_views {

QFont graphicsFont(double points, bool mono) { return brand::BrandFont::system(points, QFont::Normal, mono); }

QLabel* graphicsLabel(const QString& text, QColor colour, double points, bool mono, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(graphicsFont(points, mono));
  label->setTextFormat(Qt::PlainText);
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
  painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

}  // namespace tamsel::player::stats_views
