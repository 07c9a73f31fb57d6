#include "player/brand/honey_button.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "platform/ui/focus_ring.h"
#include "platform/ui/screen_points.h"
#include "player/brand/brand.h"
#include "player/brand/brand_font.h"
#include "player/brand/capsule.h"

namespace tamsel::player::brand {
namespace {
constexpr int horizontalPadding = 16;
constexpr int verticalPadding = 8;
}  // namespace

HoneyButton::HoneyButton(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  setText(label);
  // The body text style (the system's, 13 points) at semibold.
  QFont body = QApplication::font();
  body.setPointSizeF(platform::ui::qtPoints(13));
  body.setWeight(QFont::DemiBold);
  setFont(body);
  setCursor(Qt::PointingHandCursor);
}

QSize HoneyButton::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text()) + 2 * horizontalPadding, metrics.height() + 2 * verticalPadding};
}

QColor HoneyButton::fill() const { return isDown() ? honeyDeep() : honey(); }

void HoneyButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(capsule(QRectF(rect())), fill());
  painter.setPen(ink());
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
  // The keyboard's focus: a ring inside the capsule in the label's ink, since the style's ring
  // colour on the player's palette is honey itself and would not show on the fill.
  if (platform::ui::showsFocusRing(*this)) {
    constexpr double ring = 2, gap = 2;
    painter.setPen(QPen(ink(), ring));
    painter.setBrush(Qt::NoBrush);
    const double inset = gap + ring / 2;
    painter.drawPath(capsule(QRectF(rect()).adjusted(inset, inset, -inset, -inset)));
  }
}

void HoneyButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier &&
      !event->isAutoRepeat()) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

bool HoneyButton::hitButton(const QPoint& position) const { return capsule(QRectF(rect())).contains(position); }

}  // namespace tamsel::player::brand
