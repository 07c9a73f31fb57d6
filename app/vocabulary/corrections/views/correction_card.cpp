#include "app/vocabulary/corrections/views/correction_card.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/views/kit/palette.h"

namespace tamsel::app::corrections {

CorrectionCard::CorrectionCard(double padding, QWidget* content, QWidget* parent) : QWidget(parent) {
  auto* stack = new QVBoxLayout(this);
  const int inset = static_cast<int>(padding);
  stack->setContentsMargins(inset, inset, inset, inset);
  stack->setSpacing(0);
  stack->addWidget(content);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void CorrectionCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor border = views::TamselTheme::text().resolve(*this);
  border.setAlphaF(0.12f);
  painter.setPen(QPen(border, 1));
  painter.setBrush(palette().color(QPalette::Base));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);  // the border inside the shape
}

}  // namespace tamsel::app::corrections
