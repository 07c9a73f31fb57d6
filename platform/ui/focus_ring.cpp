#include "platform/ui/focus_ring.h"

#include <QEvent>
#include <QFocusEvent>

#include "platform/ui/padded_style.h"

namespace tamsel::platform::ui {

bool showsFocusRing(const QWidget& widget) {
  return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

namespace {

// The palette of what the ring lies on: a widget drawn transparent (a style sheet's
// "background: transparent" clears its Window and Base) has its ground from an ancestor, and a ring
// measured against a clear colour is measured against black.
const QPalette& groundPalette(const QWidget& widget) {
  for (const QWidget* under = &widget; under != nullptr; under = under->parentWidget()) {
    const QPalette& palette = under->palette();
    if (palette.color(QPalette::Window).alpha() == 255 && palette.color(QPalette::Base).alpha() == 255) return palette;
    if (under->isWindow()) break;
  }
  return widget.palette();
}

}  // namespace

void drawFocusRing(QPainter& painter, const QWidget& widget, const QRectF& shape, double radius) {
  if (showsFocusRing(widget)) paintFocusRing(painter, groundPalette(widget), shape, radius);
}

void paintFocusRing(QPainter& painter, const QPalette& palette, const QRectF& shape, double radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  constexpr double width = PaddedStyle::ringWidth;
  painter.setPen(QPen(PaddedStyle::ringColour(palette), width));
  const QRectF ring = shape.adjusted(width / 2, width / 2, -width / 2, -width / 2);
  painter.drawRoundedRect(ring, std::max(0.0, radius - width / 2), std::max(0.0, radius - width / 2));
  painter.restore();
}

namespace {

class RingLayer final : public QWidget {
 public:
  RingLayer(QWidget& target, double radius) : QWidget(&target), target_(target), radius_(radius) {
    setObjectName("focusRingLayer");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    target.installEventFilter(this);
    setGeometry(target.rect());
    raise();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &target_) {
      if (event->type() == QEvent::Resize) setGeometry(target_.rect());
      // (Xlib's FocusIn and FocusOut macros share a unity build with this file: the event's type is
      // told by its class.)
      if (dynamic_cast<QFocusEvent*>(event) != nullptr) {
        raise();
        update();
      }
    }
    return QWidget::eventFilter(watched, event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    drawFocusRing(painter, target_, QRectF(rect()), radius_);
  }

 private:
  QWidget& target_;
  double radius_;
};

}  // namespace

void showFocusRingOn(QWidget& widget, double radius) { new RingLayer(widget, radius); }

}  // namespace tamsel::platform::ui
