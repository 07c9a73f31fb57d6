#pragma once
// "Check for Updates…": `CheckForUpdatesViewModel` follows the updater's can-check flag (its value
// at once, then every change); `CheckForUpdatesView` is the command over it, a menu action that
// asks the updater to check now and is disabled while the updater cannot check. The null updater
// never can, so the command shows, disabled. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/session/software_updater.h"

class QAction;
class QObject;

namespace tamsel::app::windows {

class CheckForUpdatesViewModel {
 public:
  explicit CheckForUpdatesViewModel(platform::session::SoftwareUpdater& updater);
  ~CheckForUpdatesViewModel();
  CheckForUpdatesViewModel(const CheckForUpdatesViewModel&) = delete;
  CheckForUpdatesViewModel& operator=(const CheckForUpdatesViewModel&) = delete;

  bool canCheckForUpdates() const { return canCheckForUpdates_; }
  // Told after the flag changed.
  std::function<void()> changed;

 private:
  platform::session::SoftwareUpdater& updater_;
  bool canCheckForUpdates_ = false;
  std::uint64_t token_ = 0;
};

class CheckForUpdatesView {
 public:
  static constexpr std::string_view title = "Check for Updates…";
  CheckForUpdatesView(platform::session::SoftwareUpdater& updater, QObject* parent);
  QAction& action() const { return *action_; }

 private:
  QAction* action_;  // owned by the parent
  std::unique_ptr<CheckForUpdatesViewModel> model_;
};

}  // namespace tamsel::app::windows
