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
  // Inside `target`, or `room` points around it (a layer beside it, in its parent).
  RingLayer(QWidget& target, double radius, int room)
      : QWidget(room == 0 ? &target : target.parentWidget()), target_(target), radius_(radius), room_(room) {
    setObjectName("focusRingLayer");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    target.installEventFilter(this);
    follow();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &target_) {
      const auto type = event->type();
      if (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show || type == QEvent::Hide ||
          type == QEvent::ParentChange)
        follow();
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
    // Around the control the ring lies on what holds it, and takes that palette (not the control's
    // own, which its style sheet may have set to its fill).
    if (showsFocusRing(target_))
      paintFocusRing(painter, room_ == 0 ? target_.palette() : palette(), QRectF(rect()), radius_ + room_);
  }

 private:
  void follow() {
    if (room_ == 0) {
      setGeometry(target_.rect());
    } else {
      // A layout that takes the control in moves it to the widget it lays out.
      if (parentWidget() != target_.parentWidget() && target_.parentWidget() != nullptr) setParent(target_.parentWidget());
      setGeometry(target_.geometry().adjusted(-room_, -room_, room_, room_));
      setVisible(target_.isVisible());
    }
    raise();
  }

  QWidget& target_;
  double radius_;
  int room_;
};

}  // namespace

void showFocusRingOn(QWidget& widget, double radius) { new RingLayer(widget, radius, 0); }

void showFocusRingAround(QWidget& widget, double radius) {
  if (widget.parentWidget() != nullptr) new RingLayer(widget, radius, ringRoom);
}

}  // namespace tamsel::platform::ui
