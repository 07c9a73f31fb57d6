#include "player/stills/wing_icon.h"

#include <QPainter>
#include <QPainterPath>

#include "player/brand/brand.h"

namespace tamsel::player::stills {

PlaceholderWingIcon::PlaceholderWingIcon(QWidget* parent) : QWidget(parent) {
  setObjectName("placeholderWingIcon");
  setFixedSize(1024, 1024);
}

void PlaceholderWingIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(brand::ink());
  painter.drawRoundedRect(QRectF(100, 100, 824, 824), 185, 185);

  QPainterPath lower(QPointF(330, 690));
  lower.cubicTo(QPointF(450, 580), QPointF(620, 560), QPointF(700, 640));
  lower.cubicTo(QPointF(760, 710), QPointF(520, 760), QPointF(330, 690));
  lower.closeSubpath();
  painter.fillPath(lower, brand::withOpacity(brand::honeyDeep(), 0.85));

  QPainterPath upper(QPointF(330, 690));
  upper.cubicTo(QPointF(380, 430), QPointF(600, 250), QPointF(770, 300));
  upper.cubicTo(QPointF(880, 360), QPointF(640, 640), QPointF(330, 690));
  upper.closeSubpath();
  painter.fillPath(upper, brand::honey());

  QPen vein(brand::withOpacity(brand::ink(), 0.55), 14, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
  vein.setMiterLimit(10);
  painter.setPen(vein);
  painter.setBrush(Qt::NoBrush);
  QPainterPath veins(QPointF(330, 690));
  veins.quadTo(QPointF(470, 450), QPointF(700, 360));
  veins.moveTo(420, 600);
  veins.quadTo(QPointF(540, 520), QPointF(640, 520));
  painter.drawPath(veins);
}

}  // namespace tamsel::player::stills
