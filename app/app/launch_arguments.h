#pragma once
// What the launch reads from the arguments: how this process was started ("login" by the
// session's autostart: DESKTOP_AUTOSTART_ID set, or the "--autostart" argument of the autostart
// entry; "user" otherwise; the detail says which), and the URLs it was asked to open.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/settings_navigator.h"
#include "app/state/pages_opener.h"

namespace tamsel::app {

struct LaunchKind {
  std::string kind;    // "login" or "user"
  std::string detail;  // "DESKTOP_AUTOSTART_ID", "--autostart" or "none"
  bool operator==(const LaunchKind&) const = default;
};

// `environment` reads one variable (none when unset).
LaunchKind launchKind(std::span<const std::string> arguments,
                      const std::function<const char*(const char*)>& environment);

// The arguments that are URLs of `scheme` (the identifier prefix) whose host, as written, is exactly
// "settings": those reach the settings navigator, each by itself, in order; every other URL is
// ignored.
std::vector<std::string> settingsURLs(std::span<const std::string> arguments, std::string_view scheme);

// One settings link from the arguments or the desktop: a URL of `scheme` with the host "settings"
// is recorded in the navigator (it only navigates), logged as "SETTINGS WINDOW: link
// <scheme://host/path>" and the settings window asked for; true then. Anything else changes nothing.
bool openSettingsLink(std::string_view url, std::string_view scheme, SettingsNavigator& navigator, PagesOpener& pages,
                      const std::function<void(std::string_view)>& log);

}  // namespace tamsel::app
