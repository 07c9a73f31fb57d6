#include "app/player_window/media_window.h"

#include <QCloseEvent>
#include <QShortcut>
#include <QVBoxLayout>

namespace tamsel::app::player_window {

MediaWindow::MediaWindow(std::shared_ptr<player::MediaLibrary> library, player::root::MediaScreenEnvironment environment) {
  setObjectName("mediaWindow");
  setWindowTitle(QString::fromUtf8(title));
  resize(1100, 720);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Done closes the window; closing it later (the event loop's turn) lets the button's click end first.
  screen_ = new player::root::MediaScreen(library, std::move(environment), [this] { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); }, this);
  layout->addWidget(screen_);
  auto* search = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
  search->setContext(Qt::WindowShortcut);
  connect(search, &QShortcut::activated, this, [library] { library->setSearchShown(true); });
}

void MediaWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted() && closed_) closed_();
}

}  // namespace tamsel::app::player_window
