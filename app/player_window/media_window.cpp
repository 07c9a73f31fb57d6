#include "app/player_window/media_window.h"

#include "app/player_window/caption_menu_bar.h"
#include "platform/ui/window_helpers.h"
#include "player/brand/brand.h"
#include "player/screen/screen_rules.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QKeyEvent>
#include <QShortcut>
#include <QVBoxLayout>

namespace tamsel::app::player_window {

MediaWindow::MediaWindow(std::shared_ptr<player::MediaLibrary> library, player::root::MediaScreenEnvironment environment,
                         bool developerItems) {
  setObjectName("mediaWindow");
  setWindowTitle(QString::fromUtf8(title));
  platform::ui::fitOnScreen(*this, {1100, 720});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QMenuBar(this);
  bar->setObjectName("menuBar");
  auto* captions = new CaptionMenuBar(library, developerItems, bar);
  // The player's dark colours, on the bar and on its menu (a popup takes no colours from its parent).
  QPalette colours = bar->palette();
  for (const auto role : {QPalette::Window, QPalette::Button, QPalette::Base}) colours.setColor(role, player::brand::ink());
  for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
    colours.setColor(role, player::brand::text());
  for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
    colours.setColor(QPalette::Disabled, role, player::brand::textTertiary());
  colours.setColor(QPalette::Disabled, QPalette::Light, player::brand::ink());  // no etched shadow under greyed items
  colours.setColor(QPalette::Highlight, player::brand::honey());
  colours.setColor(QPalette::HighlightedText, player::brand::ink());
  bar->setPalette(colours);
  bar->setAutoFillBackground(true);
  captions->setPalette(colours);
  bar->addMenu(captions);
  layout->setMenuBar(bar);
  // No narrower or lower than the screen is laid out for, with the menu bar above it.
  setMinimumSize(player::screen::smallestScreenWidth, player::screen::smallestScreenHeight + bar->sizeHint().height());
  // Done closes the window; closing it later (the event loop's turn) lets the button's click end first.
  screen_ = new player::root::MediaScreen(library, std::move(environment), [this] { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); }, this);
  layout->addWidget(screen_);
  auto* search = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
  search->setContext(Qt::WindowShortcut);
  connect(search, &QShortcut::activated, this, [library] { library->setSearchShown(true); });
  auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
  close->setContext(Qt::WindowShortcut);
  connect(close, &QShortcut::activated, this, &QWidget::close);
}

void MediaWindow::keyPressEvent(QKeyEvent* event) {
  // Escape reaches the window when nothing inside took it (full screen, a sheet, the search do).
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MediaWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted() && closed_) closed_();
}

}  // namespace tamsel::app::player_window
