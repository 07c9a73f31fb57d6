#include "app/windows/pages_opener.h"

#include "app/state/app_state.h"

namespace tamsel::app::windows {

WindowPagesOpener::WindowPagesOpener(MainWindow& windows, TaskbarPresence& policy,
                                     std::function<void(std::string_view)> textLog)
    : windows_(windows), policy_(policy), textLog_(std::move(textLog)) {}

void WindowPagesOpener::open() {
  auto state = windows_.appState();
  if (!state || updater_ == nullptr) {
    textLog_("SETTINGS WINDOW: not ready yet; nothing to show");
    return;
  }
  policy_.set(TaskbarPresence::Policy::regular);
  if (window_ == nullptr) {
    std::weak_ptr<AppState> weak = state;
    window_ = windows_.make(
        [this, weak]() -> QWidget* {
          auto held = weak.lock();
          if (held && builder_) return builder_(*held, *updater_);
          return placeholderContent("Settings");
        },
        id, title, size);
  }
  windows_.show(*window_);
}

}  // namespace tamsel::app::windows
