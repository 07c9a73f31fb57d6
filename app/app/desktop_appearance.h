#pragma once
// The windows follow the desktop's light or dark preference (the settings portal's color-scheme):
// read at start on the pool, then followed live through the portal's SettingChanged; each value
// sets the application's palette on the main thread. A preference for dark gives the kit's dark
// palette; no preference, a preference for light or no portal, the kit's light one, set at once.
#include <functional>
#include <memory>
#include <string_view>

#include "platform/async/executor.h"
#include "platform/session/color_scheme.h"
#include "platform/ui/dynamic_color.h"

namespace tamsel::app {

platform::ui::Appearance appearanceFor(platform::session::ColorScheme scheme);

class DesktopAppearance {
 public:
  // Without a bus the windows stay in the kit's light palette.
  DesktopAppearance(std::shared_ptr<platform::session::SessionBus> bus, platform::async::Executor main,
                    std::function<void(std::string_view)> log);
  ~DesktopAppearance();
  DesktopAppearance(const DesktopAppearance&) = delete;
  DesktopAppearance& operator=(const DesktopAppearance&) = delete;

 private:
  void apply(platform::session::ColorScheme scheme);  // main thread

  platform::async::Executor main_;
  std::function<void(std::string_view)> log_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // main thread
  std::unique_ptr<platform::session::ColorSchemeFollower> follower_;
};

}  // namespace tamsel::app
