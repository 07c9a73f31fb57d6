#include "player/screen/screen_layers.h"

#include <QLinearGradient>
#include <QPainter>

#include "player/screen/screen_rules.h"

namespace tamsel::player::screen {

Scrim::Scrim(QWidget* parent) : QWidget(parent) {
  setObjectName("scrim");
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Scrim::setBands(int top, int bottom) {
  if (top == top_ && bottom == bottom_) return;
  top_ = top;
  bottom_ = bottom;
  update();
}

void Scrim::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF all = rect();
  const double clear = all.height() * 0.42;  // the unit point (0.5, 0.42)
  const double bottomOpacity = 0.78, topOpacity = 0.62;
  QLinearGradient bottom(0, clear, 0, all.height());
  bottom.setColorAt(0, QColor(0, 0, 0, 0));
  // Where the bottom band starts above the gradient's own reach of bandOpacity, it is reached there.
  const double span = all.height() - clear;
  if (span > 0 && bottom_ > clear && bottom_ < all.height()) {
    const double at = (bottom_ - clear) / span;
    if (bottomOpacity * at < bandOpacity) bottom.setColorAt(at, QColor::fromRgbF(0, 0, 0, float(bandOpacity)));
  }
  bottom.setColorAt(1, QColor::fromRgbF(0, 0, 0, bottomOpacity));
  painter.fillRect(QRectF(0, clear, all.width(), span), bottom);
  QLinearGradient top(0, 0, 0, clear);
  top.setColorAt(0, QColor::fromRgbF(0, 0, 0, topOpacity));
  // The top band holds the edge's opacity down to its end, then clears as before.
  if (top_ > 0 && top_ < clear) top.setColorAt(top_ / clear, QColor::fromRgbF(0, 0, 0, float(bandOpacity)));
  top.setColorAt(1, QColor(0, 0, 0, 0));
  painter.fillRect(QRectF(0, 0, all.width(), clear), top);
}

OverlayGrid::OverlayGrid(QWidget* parent) : QWidget(parent) {
  setObjectName("overlayGrid");
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OverlayGrid::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const auto lines = gridLines(width(), height());
  const QColor red = QColor::fromRgbF(1, 0.23f, 0.19f, 0.7f), cyan = QColor::fromRgbF(0.2f, 0.68f, 0.9f, 0.7f);
  painter.fillRect(QRectF(lines.left, 0, 1, height()), red);
  painter.fillRect(QRectF(lines.right, 0, 1, height()), red);
  painter.fillRect(QRectF(0, lines.top, width(), 1), cyan);
  painter.fillRect(QRectF(0, lines.bottom, width(), 1), cyan);
}

}  // namespace tamsel::player::screen
