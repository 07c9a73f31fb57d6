#pragma once
// WindowPresence: what Linux keeps of the windows' presence: the taskbar presence (TaskbarPresence)
// in step with the application's ordinary windows, and their activation order. An
// ordinary window becoming active makes the application regular; when one closes, on the next turn
// of the main queue, the policy returns to the Appearance::showInDock setting (absent = accessory)
// unless another ordinary window is still visible or the main window is being opened. Panels change
// nothing. It also keeps the windows' activation order for "Close Window".
#include <string_view>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/windows/taskbar_presence.h"
#include "app/windows/main_window.h"
#include "platform/async/main_queue.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::app::windows {

class WindowPresence : public QObject {
 public:
  // Watches every window of the application from now on.
  WindowPresence(TaskbarPresence& policy, MainWindow& windows, platform::MainQueue& main, platform::UserDefaults& standard);
  ~WindowPresence() override;

  // The policy the setting asks for while no ordinary window is open.
  TaskbarPresence::Policy settingsPolicy() const;
  // The application's top-level windows, the most recently active first (never activated ones last).
  std::vector<QWidget*> orderedWindows() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void willClose(QWidget& window);

  TaskbarPresence& policy_;
  MainWindow& windows_;
  platform::MainQueue& main_;
  platform::UserDefaults& standard_;
  std::vector<QPointer<QWidget>> order_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamsel::app::windows
