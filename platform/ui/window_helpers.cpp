#include "platform/ui/window_helpers.h"

#include <algorithm>
#include <memory>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "platform/ui/activation_token.h"

namespace tamsel::platform::ui {

void front(QWidget& window) {
  // A launcher's leave to come forward, handed over by a second start, goes with the request.
  prepareActivation(window);
  if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.activateWindow();
  completeActivation(window);
}

void centreOnScreen(QWidget& window) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  QRect frame = window.frameGeometry();
  frame.moveCenter(area.center());
  window.move(frame.topLeft());
}

void fitOnScreen(QWidget& window, QSize wanted) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize room = screen->availableGeometry().size() - QSize(frameAllowance / 4, frameAllowance);
    wanted = wanted.boundedTo(room).expandedTo(window.minimumSize());
  }
  window.resize(wanted);
  centreOnScreen(window);
}

QRect keptOnScreen(QRect frame) {
  const QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (screen == nullptr) {
    const auto screens = QGuiApplication::screens();
    long nearest = -1;
    for (const QScreen* candidate : screens) {
      const QPoint away = candidate->geometry().center() - frame.center();
      const long distance = static_cast<long>(away.x()) * away.x() + static_cast<long>(away.y()) * away.y();
      if (nearest < 0 || distance < nearest) {
        nearest = distance;
        screen = candidate;
      }
    }
  }
  if (screen == nullptr) return frame;
  const QRect area = screen->availableGeometry();
  frame.setWidth(std::min(frame.width(), area.width()));
  frame.setHeight(std::min(frame.height(), area.height()));
  frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() - frame.width() + 1));
  frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() - frame.height() + 1));
  return frame;
}

void closesOnCtrlW(QWidget& window) {
  auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), &window);
  close->setContext(Qt::WindowShortcut);
  QObject::connect(close, &QShortcut::activated, &window, &QWidget::close);
}

QWidget* showSheet(QWidget& parent, QWidget* content) {
  auto* sheet = new QDialog(parent.window(), Qt::Sheet);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // A sheet is a window of its own here: its title names what it shows, else the window it covers.
  sheet->setWindowTitle(!content->windowTitle().isEmpty() ? content->windowTitle() : parent.window()->windowTitle());
  sheet->setWindowModality(Qt::WindowModal);
  closesOnCtrlW(*sheet);  // and Escape rejects it, as any dialog
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  sheet->open();
  return sheet;
}

QWidget* showPopover(QWidget& anchor, QWidget* content, int gap) {
  auto* popover = new QWidget(&anchor, Qt::Popup);
  popover->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(popover);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  popover->adjustSize();
  const QPoint below = anchor.mapToGlobal(QPoint(anchor.width() / 2, anchor.height() + gap));
  // The content's rectangle, not the frame's (a platform may give popups a frame).
  popover->setGeometry(QRect(QPoint(below.x() - popover->width() / 2, below.y()), popover->size()));
  popover->show();
  return popover;
}

QWidget* confirm(QWidget* parent, const Confirmation& question, std::function<void(bool)> answer) {
  auto* box = new QMessageBox(parent != nullptr ? parent->window() : nullptr);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(question.title);
  box->setText(question.title);
  box->setInformativeText(question.message);
  QPushButton* confirmButton =
      box->addButton(question.confirmTitle, question.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
  QPushButton* cancelButton = box->addButton(question.cancelTitle, QMessageBox::RejectRole);
  confirmButton->setObjectName("confirmButton");
  cancelButton->setObjectName("cancelButton");
  box->setDefaultButton(question.destructive ? cancelButton : confirmButton);
  box->setEscapeButton(cancelButton);
  if (parent != nullptr) box->setWindowModality(Qt::WindowModal);
  closesOnCtrlW(*box);  // as Escape, Cancel's answer
  // Called once: the box is deleted when it closes, whichever way.
  auto once = std::make_shared<std::function<void(bool)>>(std::move(answer));
  QObject::connect(box, &QMessageBox::finished, box, [box, confirmButton, once](int) {
    if (*once) std::exchange(*once, nullptr)(box->clickedButton() == confirmButton);
  });
  box->open();
  return box;
}

void markModalLayer(QWidget& layer) { layer.setProperty("tamselModalLayer", true); }
bool isModalLayer(const QWidget& widget) { return widget.property("tamselModalLayer").toBool(); }

void raiseUnderModalLayers(QWidget& widget) {
  widget.raise();
  QWidget* parent = widget.parentWidget();
  if (parent == nullptr || widget.isWindow()) return;
  const QObjectList siblings = parent->children();  // a copy: raising reorders them
  for (QObject* object : siblings) {
    auto* sibling = qobject_cast<QWidget*>(object);
    if (sibling != nullptr && sibling != &widget && !sibling->isWindow() && isModalLayer(*sibling))
      sibling->raise();
  }
}

}  // namespace tamsel::platform::ui
