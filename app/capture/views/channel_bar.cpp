#include "app/capture/views/channel_bar.h"

#include <QPainter>

#include "app/views/kit/palette.h"
#include "platform/ui/dynamic_color.h"

namespace tamsel::app::capture_views {

using views::TamselTheme;

ChannelBar::ChannelBar(float db, QWidget* parent) : QWidget(parent), db_(db) {
  setObjectName("channelBar");
  setFixedHeight(10);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ChannelBar::setDb(float db) {
  if (db == db_) return;
  db_ = db;
  update();
}

ChannelBar::Band ChannelBar::band(int segment) {
  const int upper = -58 + 2 * segment;
  if (upper > -6) return Band::danger;
  if (upper > -18) return Band::amber;
  return Band::ok;
}

QColor ChannelBar::colour(Band band) {
  switch (band) {
    case Band::danger: return TamselTheme::danger().light;
    case Band::amber: return platform::ui::rgb(0xF2C230);
    case Band::ok: break;
  }
  return TamselTheme::ok().light;
}

int ChannelBar::litCount(float db) {
  int count = 0;
  for (int i = 0; i < segments; ++i) count += lit(i, db) ? 1 : 0;
  return count;
}

void ChannelBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double step = static_cast<double>(width()) / segments;
  for (int i = 0; i < segments; ++i) {
    QColor fill = colour(band(i));
    if (!lit(i, db_)) fill.setAlphaF(static_cast<float>(unlitOpacity));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(step * i + 0.75, 0, step - 1.5, height()), 1, 1);
  }
}

}  // namespace tamsel::app::capture_views
