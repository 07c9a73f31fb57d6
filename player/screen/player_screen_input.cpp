// The player screen's input: its keys, clicks, wheel and pinch, the context menu, and the
// application-wide activity sensor.
#include "player/screen/player_screen.h"

#include <cmath>

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

namespace tamsel::player::screen {

void PlayerScreen::keyPressEvent(QKeyEvent* event) {
  KeyPress press;
  switch (event->key()) {
    case Qt::Key_Space: press.key = KeyPress::Key::space; break;
    case Qt::Key_Escape: press.key = KeyPress::Key::escape; break;
    case Qt::Key_Left: press.key = KeyPress::Key::left; break;
    case Qt::Key_Right: press.key = KeyPress::Key::right; break;
    case Qt::Key_Up: press.key = KeyPress::Key::up; break;
    case Qt::Key_Down: press.key = KeyPress::Key::down; break;
    default: break;
  }
  // The character bindings answer the first press only; the named keys repeat.
  if (press.key == KeyPress::Key::none && event->isAutoRepeat()) return QWidget::keyPressEvent(event);
  press.text = event->text().toStdString();
  press.modifiers = (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier;
  const auto& engine = model_->engine();
  const KeyAction action = keyAction(press, {.upNextShown = upNextShown_,
                                             .hasUpNext = model_->upNext().has_value(),
                                             .canSwapCaptions = model_->canSwapCaptions(),
                                             .duration = engine ? engine->duration() : std::nullopt,
                                             .fullScreen = window()->isFullScreen()});
  using K = KeyAction::Kind;
  switch (action.kind) {
    case K::pass: return QWidget::keyPressEvent(event);
    case K::playUpNext:
      if (model_->upNext()->play) model_->upNext()->play();
      break;
    case K::togglePlay: model_->togglePlay(); break;
    case K::toggleMute: model_->toggleMute(); break;
    case K::seekBy: seekBy(action.amount); break;
    case K::seekTo: model_->seek(action.amount, std::nullopt); break;
    case K::swapCaptions: model_->swapCaptions(); break;
    case K::step: model_->step(int(action.amount)); break;
    case K::dismissUpNext: upNextShown_ = false, upNextDismissed_ = true; break;
    case K::leaveFullScreen: toggleFullScreen(); break;
  }
  if (action.note) note(*action.note);
  if (action.markActivity) markActivity();
  event->accept();
}

void PlayerScreen::contextMenuEvent(QContextMenuEvent* event) {
  auto* menu = new QMenu(this);
  menu->setObjectName("contextMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  fillMenu(*menu, menuItems());
  // A tracked menu keeps the transport up; closing it counts as input.
  connect(menu, &QMenu::aboutToShow, this, [this] { report(Activity::menuOpened); });
  connect(menu, &QMenu::aboutToHide, this, [this] { report(Activity::menuClosed); });
  menu->popup(event->globalPos());
  event->accept();
}

void PlayerScreen::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  // The single click waits out the double-click interval, so a double click never also toggles play.
  const std::uint64_t token = ++clickToken_;
  after(QApplication::doubleClickInterval() / 1000.0, [this, token] {
    if (clickToken_ == token) singleClick();
  });
}

void PlayerScreen::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  ++clickToken_;  // the pending single click of the first press is void
  toggleFullScreen();
}

void PlayerScreen::singleClick() {
  hovering_ = true;
  lastActivity_ = now();
  if (upNextShown_ && model_->upNext() && model_->upNext()->play) return model_->upNext()->play();
  model_->togglePlay();
}

void PlayerScreen::wheelEvent(QWheelEvent* event) {
  // Control + wheel stands for the pinch where the platform sends no zoom gesture.
  if (!(event->modifiers() & Qt::ControlModifier) || !model_->engine()) return QWidget::wheelEvent(event);
  if (event->angleDelta().y() != 0) model_->setFilled(event->angleDelta().y() > 0);
  event->accept();
}

bool PlayerScreen::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::NativeGesture: {
      auto* gesture = static_cast<QNativeGestureEvent*>(event);
      if (gesture->gestureType() == Qt::BeginNativeGesture) pinch_ = 1;
      if (gesture->gestureType() == Qt::ZoomNativeGesture) pinch_ *= 1 + gesture->value();
      if (gesture->gestureType() == Qt::EndNativeGesture && model_->engine() && std::abs(pinch_ - 1) >= 0.1)
        model_->setFilled(pinch_ > 1);
      return true;
    }
    case QEvent::Enter: hovering_ = true; break;
    case QEvent::Leave:
      hovering_ = false;
      refreshTransport();
      break;
    default: break;
  }
  return QWidget::event(event);
}

bool PlayerScreen::eventFilter(QObject* watched, QEvent* event) {
  // Observes the application's input and never consumes it: a key in the player's window, or a
  // click, drag, wheel or real move over the screen, while the window is the active one.
  const auto type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
      type != QEvent::Wheel)
    return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != window() || !window()->isActiveWindow() ||
      QGuiApplication::applicationState() != Qt::ApplicationActive)
    return false;
  if (type != QEvent::KeyPress) {
    if (widget != this && !isAncestorOf(widget)) return false;
    if (type == QEvent::MouseMove) {
      unsetCursor();  // the pointer hidden with the transport comes back on any move
      static thread_local QPointF last;
      const QPointF at = static_cast<QMouseEvent*>(event)->globalPosition();
      if (at == last) return false;
      last = at;
    }
  }
  report(Activity::input);
  return false;
}

}  // namespace tamsel::player::screen
