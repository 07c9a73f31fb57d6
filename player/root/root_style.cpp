#include "player/root/root_style.h"

#include <QPainter>
#include <QPainterPath>

#include "player/brand/brand_font.h"

namespace tamsel::player::root {

QFont systemFont(double size, QFont::Weight weight, bool monospaced) {
  return brand::BrandFont::system(size, weight, monospaced);
}

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

void setTextColor(QWidget& widget, const QColor& color) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  widget.setPalette(palette);
}

QLabel* label(std::string_view text, const char* name, const QFont& font, const QColor& color, QWidget* parent) {
  auto* shown = new QLabel(qs(text), parent);
  shown->setObjectName(name);
  shown->setFont(font);
  setTextColor(*shown, color);
  return shown;
}

RoundedPanel::RoundedPanel(QColor fill, QColor line, double radius, QWidget* parent)
    : QFrame(parent), fill_(fill), line_(line), radius_(radius) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF inside = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);  // the outline drawn inside the shape
  QPainterPath shape;
  shape.addRoundedRect(inside, radius_, radius_);
  painter.fillPath(shape, fill_);
  if (line_.alpha() > 0) {
    painter.setPen(QPen(line_, 1));
    painter.drawPath(shape);
  }
}

}  // namespace tamsel::player::root
