#include "app/windows/main_window.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "app/state/app_state.h"
#include "app/views/kit/qt_text.h"
#include "common/tamsel_log.h"
#include "platform/ui/window_helpers.h"

namespace tamsel::app::windows {

namespace {
using views::qt;
}  // namespace

MainWindow::MainWindow(Surroundings surroundings) : surroundings_(std::move(surroundings)) {}

void MainWindow::setCommands(QList<QAction*> commands) {
  for (HostWindow* window : made_) {
    for (QAction* action : commands_) window->removeAction(action);
    window->addActions(commands);
  }
  commands_ = std::move(commands);
}

HostWindow* MainWindow::make(HostWindow::Builder builder, std::string_view windowID, std::string_view windowTitle,
                             QSize size) {
  auto* window = new HostWindow(std::string(windowID), std::move(builder));  // kept for the life of the process
  window->setWindowTitle(qt(windowTitle));
  window->addActions(commands_);
  // A design size larger than a small screen's available area (Settings' 1100 on 1024×600) runs off
  // its edges: the window takes what the area holds, centred there.
  platform::ui::fitOnScreen(*window, size);
  made_.push_back(window);
  return window;
}

void MainWindow::show(HostWindow& window, std::function<void()> then) {
  window.restoreContent();
  surroundings_.main.async([this, &window, then = std::move(then)] {
    platform::ui::front(window);
    if (then) then();
    const bool focused = QApplication::activeWindow() == &window;
    const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    surroundings_.textLog("WINDOW: " + (window.id().empty() ? std::string("?") : window.id()) + " shown (visible " +
                          common::flag(window.isVisible()) + ", focused " + common::flag(focused) + ", program focused " +
                          common::flag(active) + ")");
  });
}

void MainWindow::open(std::string_view reason) {
  auto state = appState_.lock();
  if (!state) {
    surroundings_.textLog("MAIN WINDOW: " + std::string(reason) + ": no app state yet; nothing to show");
    return;
  }
  opening_ = true;
  surroundings_.policy.set(TaskbarPresence::Policy::regular);
  if (window_ == nullptr) {
    // The content builder holds the state weakly: the window outlives nothing it shows.
    std::weak_ptr<AppState> weak = state;
    window_ = make(
        [this, weak]() -> QWidget* {
          auto held = weak.lock();
          if (held && overview_) return overview_(*held);
          return placeholderContent("Overview");
        },
        id, title, size);
  }
  surroundings_.textLog("MAIN WINDOW: " + std::string(reason));
  show(*window_, [this] { opening_ = false; });
}

QWidget* placeholderContent(std::string_view name) {
  auto* content = new QWidget;
  content->setObjectName("placeholder");
  content->setMinimumSize(320, 240);
  auto* layout = new QVBoxLayout(content);
  auto* title = new QLabel(qt(name));
  title->setObjectName("placeholderTitle");
  QFont font = title->font();
  font.setPixelSize(20);
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  auto* line = new QLabel(QStringLiteral("This view is not here yet."));
  line->setObjectName("placeholderLine");
  layout->addStretch();
  layout->addWidget(title, 0, Qt::AlignHCenter);
  layout->addWidget(line, 0, Qt::AlignHCenter);
  layout->addStretch();
  return content;
}

}  // namespace tamsel::app::windows
