#include "player/stats/views/card_shadow.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QPainter>

#include "player/brand/capsule.h"

namespace tamsel::player::stats_views {

CardShadow::CardShadow(QWidget& card, double cornerRadius)
    : QWidget(card.parentWidget()), card_(&card), cornerRadius_(cornerRadius) {
  setObjectName("statsShadow");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  follow();
}

void CardShadow::follow() {
  if (!card_ || card_->parentWidget() != parentWidget()) return;
  whole_ = card_->geometry().adjusted(-margin, -margin, margin, margin);
  setGeometry(whole_ & parentWidget()->rect());
  update();  // the same geometry may show another part of the image
  stackUnder(card_);
  setVisible(card_->isVisible());
}

QImage CardShadow::image(QSize cardSize, double cornerRadius) {
  const QSize size = cardSize + QSize(2 * margin, 2 * margin);
  const QPainterPath card = brand::roundedRect(QRectF(QPointF(margin, margin), QSizeF(cardSize)), cornerRadius);
  QGraphicsScene scene(QRectF(QPointF(0, 0), QSizeF(size)));
  auto* shape = scene.addPath(card, Qt::NoPen, Qt::black);
  auto* shadow = new QGraphicsDropShadowEffect;
  shadow->setColor(QColor(0, 0, 0, 89));
  shadow->setBlurRadius(20);
  shadow->setOffset(0, 10);
  shape->setGraphicsEffect(shadow);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  scene.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)), scene.sceneRect());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  painter.fillPath(card, Qt::transparent);
  return image;
}

void CardShadow::paintEvent(QPaintEvent*) {
  const QSize cardSize = whole_.size() - QSize(2 * margin, 2 * margin);
  if (cardSize.isEmpty()) return;
  if (image_.size() != whole_.size()) image_ = image(cardSize, cornerRadius_);
  QPainter(this).drawImage(whole_.topLeft() - pos(), image_);
}

}  // namespace tamsel::player::stats_views
