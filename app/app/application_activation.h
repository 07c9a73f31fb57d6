#pragma once
// ApplicationActivation: the desktop's activation of this program, as the application's own
// "NSApplicationDidBecomeActiveNotification" (AppState::didBecomeActiveNotification) on the
// program's notification centre. It watches the workspace's activation notices of every
// application and answers only those naming this program: by its pid as the desktop knows it, or,
// while the desktop has given it no pid, by its bundle identifier. After each post `onActive` runs
// (the dictation coordinator re-reads its preferences then). Becoming active with no ordinary window
// visible (only panels, or nothing) also posts the request to open the main window.
//
// Threads: the notices arrive on `queue` (the main queue); the post and `onActive` run there.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/accessibility/workspace.h"
#include "platform/session/notification_center.h"

namespace tamsel::app {

class ApplicationActivation {
 public:
  // This program on the desktop: its pid there (0 while unknown) and its bundle identifier.
  struct Identity {
    std::int32_t pid = 0;
    std::string bundleID;
  };

  // `anyOrdinaryWindowVisible` looks at the program's windows (none: a program without windows,
  // which never asks for the main window).
  ApplicationActivation(platform::accessibility::Workspace& workspace, platform::session::NotificationCenter& center,
                        platform::session::DeliveryQueue queue, Identity self, std::function<void()> onActive = {},
                        std::function<bool()> anyOrdinaryWindowVisible = {});
  ~ApplicationActivation();
  ApplicationActivation(const ApplicationActivation&) = delete;
  ApplicationActivation& operator=(const ApplicationActivation&) = delete;

  // True when a workspace activation notice names this program.
  static bool namesSelf(const platform::session::Notification& notice, const Identity& self);

 private:
  platform::accessibility::Workspace& workspace_;
  platform::session::ObserverToken observer_;
};

}  // namespace tamsel::app
