#include "app/windows/host_window.h"

#include <QCloseEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace tamsel::app::windows {

HostWindow::HostWindow(std::string id, Builder builder) : QWidget(nullptr, Qt::Window), id_(std::move(id)), builder_(std::move(builder)) {
  setObjectName(QString::fromStdString(id_));
  // The default constraint sets the window's minimum size from the content's, and nothing more.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  restoreContent();
}

void HostWindow::restoreContent() {
  if (content_ != nullptr || !builder_) return;
  const QRect frame = geometry();
  content_ = builder_();
  ++builds_;
  builtIn_ = platform::ui::appearanceOf(palette());
  if (content_ == nullptr) return;
  layout()->addWidget(content_);
  if (builds_ > 1) setGeometry(frame);
}

void HostWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (!event->isAccepted()) return;
  if (onWillClose) onWillClose(*this);
  // The view hierarchy goes; the frame is kept for the next show.
  dropContent();
}

void HostWindow::dropContent() {
  const QRect frame = geometry();
  if (content_ != nullptr) {
    layout()->removeWidget(content_);
    delete content_;
    content_ = nullptr;
  }
  setGeometry(frame);
}

void HostWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::PaletteChange || content_ == nullptr || rebuildPending_) return;
  if (platform::ui::appearanceOf(palette()) == builtIn_) return;  // the same appearance: its colours hold
  // After this event: the content may be inside one of its own handlers.
  rebuildPending_ = true;
  QTimer::singleShot(0, this, [this] {
    rebuildPending_ = false;
    if (content_ == nullptr) return;
    dropContent();
    restoreContent();
  });
}

}  // namespace tamsel::app::windows
