#include "player/screen/screen_sheet.h"

#include <algorithm>

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWheelEvent>

#include "platform/ui/window_helpers.h"
#include "player/brand/brand.h"
#include "player/screen/modal_layer.h"

namespace tamsel::player::screen {

ScreenSheet::ScreenSheet(QWidget& host, QWidget* content, QSize size, std::function<void()> cancel,
                         std::function<void()> closed)
    : QWidget(&host), host_(host), content_(content), size_(size), cancel_(std::move(cancel)), closed_(std::move(closed)) {
  setObjectName("screenSheet");
  setFocusPolicy(Qt::StrongFocus);
  platform::ui::markModalLayer(*this);
  keepTabWithin(*this);
  content_->setParent(this);
  content_->setAutoFillBackground(true);
  QPalette palette = content_->palette();
  palette.setColor(QPalette::Window, brand::inkRaised());
  palette.setColor(QPalette::WindowText, brand::text());
  content_->setPalette(palette);
  host_.installEventFilter(this);
  place();
  show();
  raise();  // the newest modal layer; the screen keeps the modal layers above the rest from now on
  takeFocus(*this);
}

ScreenSheet::~ScreenSheet() { host_.removeEventFilter(this); }

void ScreenSheet::close() {
  if (!closed_ && !cancel_) return;
  hide();
  host_.setFocus();
  cancel_ = nullptr;
  deleteLater();
  // Moved out first: the report may present another sheet.
  if (auto closed = std::exchange(closed_, nullptr)) closed();
}

void ScreenSheet::place() {
  setGeometry(host_.rect());
  const QSize shown = size_.boundedTo(host_.size());
  content_->setGeometry((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
}

bool ScreenSheet::focusNextPrevChild(bool next) { return focusWithin(*this, next); }

bool ScreenSheet::event(QEvent* event) { return claimLayerKey(*event) || QWidget::event(event); }

void ScreenSheet::keyPressEvent(QKeyEvent* event) {
  event->accept();  // a modal sheet keeps the screen's keys from the picture underneath
  if (closesLayer(*event)) {
    if (cancel_) cancel_();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    QAbstractButton* pressed = nullptr;
    for (QPushButton* button : content_->findChildren<QPushButton*>())
      if (button->isDefault() && button->isVisibleTo(this) && button->isEnabled()) pressed = button;
    if (pressed == nullptr) pressed = qobject_cast<QAbstractButton*>(focusWidget());
    if (pressed != nullptr && isAncestorOf(pressed) && pressed->isEnabled()) pressed->click();
  }
}

void ScreenSheet::mousePressEvent(QMouseEvent* event) { event->accept(); }
void ScreenSheet::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void ScreenSheet::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void ScreenSheet::wheelEvent(QWheelEvent* event) { event->accept(); }

void ScreenSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), brand::withOpacity(Qt::black, 0.45));
}

bool ScreenSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &host_ && event->type() == QEvent::Resize) place();
  return false;
}

}  // namespace tamsel::player::screen
