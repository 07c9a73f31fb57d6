#include "app/windows/window_presence.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>

#include "app/views/kit/appearance.h"
#include "platform/ui/floating_panel.h"

namespace tamsel::app::windows {

WindowPresence::WindowPresence(TaskbarPresence& policy, MainWindow& windows, platform::MainQueue& main,
                           platform::UserDefaults& standard)
    : policy_(policy), windows_(windows), main_(main), standard_(standard) {
  qApp->installEventFilter(this);
}

WindowPresence::~WindowPresence() {
  *alive_ = false;
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

TaskbarPresence::Policy WindowPresence::settingsPolicy() const {
  return views::Appearance::showInDock(standard_) ? TaskbarPresence::Policy::regular : TaskbarPresence::Policy::accessory;
}

std::vector<QWidget*> WindowPresence::orderedWindows() const {
  std::vector<QWidget*> ordered;
  for (const auto& window : order_)
    if (window) ordered.push_back(window);
  for (QWidget* window : QApplication::topLevelWidgets())
    if (std::ranges::find(ordered, window) == ordered.end()) ordered.push_back(window);
  return ordered;
}

bool WindowPresence::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::WindowActivate && event->type() != QEvent::Close) return false;
  auto* window = qobject_cast<QWidget*>(watched);
  if (window == nullptr || !window->isWindow()) return false;
  if (event->type() == QEvent::WindowActivate) {
    std::erase_if(order_, [window](const QPointer<QWidget>& held) { return !held || held == window; });
    order_.insert(order_.begin(), window);
    if (platform::ui::isOrdinaryWindow(*window)) policy_.set(TaskbarPresence::Policy::regular);
  } else if (platform::ui::isOrdinaryWindow(*window)) {
    willClose(*window);
  }
  return false;
}

void WindowPresence::willClose(QWidget& closing) {
  QPointer<QWidget> held = &closing;
  main_.async([this, held, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock()) return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window != held && window->isVisible() && platform::ui::isOrdinaryWindow(*window)) return;
    }
    if (windows_.opening()) return;
    policy_.set(settingsPolicy());
  });
}

}  // namespace tamsel::app::windows
