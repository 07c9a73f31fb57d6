#include "player/screen/screen_layers.h"

#include <QLinearGradient>
#include <QPainter>

#include "player/screen/screen_rules.h"

namespace tamsel::player::screen {

Scrim::Scrim(QWidget* parent) : QWidget(parent) {
  setObjectName("scrim");
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Scrim::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF all = rect();
  const double clear = all.height() * 0.42;  // the unit point (0.5, 0.42)
  QLinearGradient bottom(0, clear, 0, all.height());
  bottom.setColorAt(0, QColor(0, 0, 0, 0));
  bottom.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.78f));
  painter.fillRect(QRectF(0, clear, all.width(), all.height() - clear), bottom);
  QLinearGradient top(0, 0, 0, clear);
  top.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0.62f));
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
