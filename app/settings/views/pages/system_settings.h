#pragma once
// SystemSettings: addresses of the desktop's own settings pages that the setup-status row and onboarding
// offer. The microphone address names the privacy pane's microphone section in the other platform's
// scheme; this desktop has no such page, so opening it finds no handler and opens nothing (logged).
#include <functional>
#include <string>
#include <string_view>

namespace tamsel::app::settings_pages::SystemSettings {

inline constexpr std::string_view microphone =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

// Hands `url` to the desktop's handler; false when none takes it.
using Opener = std::function<bool(const std::string& url)>;
Opener desktopOpener();  // QDesktopServices::openUrl
// Opens `url` through `open`; when nothing takes it, logs "SERVICE: no handler opens <url>" and says false.
bool open(std::string_view url, const Opener& open, const std::function<void(std::string_view)>& log);

}  // namespace tamsel::app::settings_pages::SystemSettings
