#include "platform/ui/floating_panel.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>

namespace tamsel::platform::ui {

FloatingPanel::FloatingPanel(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
  Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
  if (kind == Kind::caretSide) flags |= Qt::WindowDoesNotAcceptFocus;
  setWindowFlags(flags);
  setAttribute(Qt::WA_TranslucentBackground);
  if (kind == Kind::caretSide) setAttribute(Qt::WA_ShowWithoutActivating);
  // A key-taking panel holds the keys its controls leave, but Tab walks only the controls: the panel
  // itself draws no ring.
  setFocusPolicy(kind == Kind::keyTaking ? Qt::ClickFocus : Qt::NoFocus);
}

void FloatingPanel::present() {
  show();
  raise();
  if (kind_ == Kind::keyTaking) {
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
  }
}

void FloatingPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && kind_ == Kind::keyTaking && !isActiveWindow() && isVisible() &&
      onDeactivated) {
    onDeactivated();
  }
}

void FloatingPanel::keyPressEvent(QKeyEvent* event) {
  if (onKey && onKey(*event)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool isOrdinaryWindow(const QWidget& widget) {
  if (!widget.isWindow() || dynamic_cast<const FloatingPanel*>(&widget) != nullptr) return false;
  return widget.windowType() == Qt::Window;
}

bool anyOrdinaryWindowVisible() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && isOrdinaryWindow(*window)) return true;
  }
  return false;
}

}  // namespace tamsel::platform::ui
