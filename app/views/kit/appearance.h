#pragma once
// Appearance: where the application shows itself. Two switches in the standard defaults:
// "general.showInMenuBar" (the tray item; absent = shown) and "general.showInDock" (the activation
// policy; absent = off). Every change is announced with "org.tamsel.appearanceChanged", which the
// status-bar controller and the appearance row follow. On Linux the policy has no visible effect: it
// is kept, logged and announced. Main thread.
#include <functional>
#include <string_view>

#include "platform/defaults/user_defaults.h"
#include "platform/session/notification_center.h"

namespace tamsel::app::views {

class Appearance {
 public:
  static constexpr std::string_view showInMenuBarKey = "general.showInMenuBar";
  static constexpr std::string_view showInDockKey = "general.showInDock";
  static constexpr std::string_view changedNotification = "org.tamsel.appearanceChanged";

  struct Surroundings {
    platform::UserDefaults& standard;
    platform::session::NotificationCenter& center;
    // Sets the activation policy: regular (true) or accessory.
    std::function<void(bool regular)> setPolicy;
    // Whether a visible window that is not a panel is open; none looks at the application's windows.
    std::function<bool()> ordinaryWindowShown = {};
  };

  // The stored switch when it reads as a Bool (a boolean, or the number 0 or 1); otherwise shown.
  static bool showInMenuBar(const platform::UserDefaults& standard);
  // "general.showInDock", absent = off.
  static bool showInDock(const platform::UserDefaults& standard);

  explicit Appearance(Surroundings surroundings);
  // Stores the menu-bar switch and announces it (the appearance row's menu-bar switch).
  void setShowInMenuBar(bool value);
  // Stores the taskbar switch (`showInDock`); the policy follows at once unless it is off while an ordinary window is
  // open (the taskbar presence rule applies it when the last one closes). Announced in every case.
  void setShowInDock(bool value);

 private:
  Surroundings s_;
};

// Whether one of the application's top-level windows is visible and is not a panel.
bool ordinaryWindowShown();

}  // namespace tamsel::app::views
