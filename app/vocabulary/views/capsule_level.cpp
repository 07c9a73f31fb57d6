#include "app/vocabulary/views/capsule_level.h"

#include <algorithm>

#include <QPainter>

#include "app/views/kit/palette.h"

namespace tamsel::app::vocabulary {

CapsuleLevel::CapsuleLevel(platform::ui::DynamicColor track, platform::ui::DynamicColor fill, QWidget* parent)
    : QWidget(parent), track_(std::move(track)), fill_(std::move(fill)) {
  setFixedHeight(barHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CapsuleLevel::set(double level, double peak) {
  if (level == level_ && peak == peak_) return;
  level_ = level;
  peak_ = peak;
  update();
}

void CapsuleLevel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double radius = height() / 2.0;
  painter.setBrush(track_.resolve(*this));
  painter.drawRoundedRect(QRectF(rect()), radius, radius);
  const double filled = this->width() * std::clamp(level_, 0.0, 1.0);
  if (filled <= 0) return;
  painter.setBrush(loud() ? views::TamselTheme::danger().resolve(*this) : fill_.resolve(*this));
  painter.drawRoundedRect(QRectF(0, 0, filled, height()), std::min(radius, filled / 2), radius);
}

}  // namespace tamsel::app::vocabulary
