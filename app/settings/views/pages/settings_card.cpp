#include "app/settings/views/pages/settings_card.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tamsel::app::settings_pages {

RoundedCard::RoundedCard(int padding, QWidget* parent) : QFrame(parent) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(padding, padding, padding, padding);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void RoundedCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF inside = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
  QPainterPath shape;
  shape.addRoundedRect(inside, cornerRadius, cornerRadius);
  // A soft shadow one point down, then the card and its inner outline.
  QColor shadow(0, 0, 0);
  shadow.setAlphaF(0.05);
  painter.fillPath(shape.translated(0, 1), shadow);
  painter.fillPath(shape, palette().color(QPalette::Base));
  QColor outline = palette().color(QPalette::WindowText);
  outline.setAlphaF(0.12);
  painter.setPen(QPen(outline, 1));
  painter.drawPath(shape);
}

SettingsCard::SettingsCard(const std::string& title, QWidget* content, QWidget* parent)
    : RoundedCard(16, parent), content_(content) {
  setObjectName(QString::fromStdString("card." + title));
  column().setSpacing(12);
  title_ = new QLabel(QString::fromStdString(title), this);
  title_->setObjectName("cardTitle");
  QFont headline = title_->font();
  headline.setPointSizeF(headline.pointSizeF() * 1.2);
  headline.setWeight(QFont::DemiBold);
  title_->setFont(headline);
  column().addWidget(title_);
  if (content_ != nullptr) column().addWidget(content_);
}

}  // namespace tamsel::app::settings_pages
