#pragma once
// DockPresence: keeps the activation policy in step with the application's ordinary windows. An
// ordinary window becoming active makes the application regular; when one closes, on the next turn
// of the main queue, the policy returns to the Appearance::showInDock setting (absent = accessory)
// unless another ordinary window is still visible or the main window is being opened. Panels change
// nothing. It also keeps the windows' activation order for "Close Window".
#include <string_view>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/windows/activation_policy.h"
#include "app/windows/main_window.h"
#include "platform/async/main_queue.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::app::windows {

class DockPresence : public QObject {
 public:
  // Watches every window of the application from now on.
  DockPresence(ActivationPolicy& policy, MainWindow& windows, platform::MainQueue& main, platform::UserDefaults& standard);
  ~DockPresence() override;

  // The policy the setting asks for while no ordinary window is open.
  ActivationPolicy::Policy settingsPolicy() const;
  // The application's top-level windows, the most recently active first (never activated ones last).
  std::vector<QWidget*> orderedWindows() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void willClose(QWidget& window);

  ActivationPolicy& policy_;
  MainWindow& windows_;
  platform::MainQueue& main_;
  platform::UserDefaults& standard_;
  std::vector<QPointer<QWidget>> order_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamsel::app::windows
