#pragma once
// The application ids of the common Linux terminals (their desktop-file ids, which is what the
// desktop reports as an application's bundle identifier), and the simulated desktop's terminal.
// Every list of terminal applications in the programs extends this one.
#include <span>
#include <string>
#include <string_view>

namespace tamsel::common {

// "org.gnome.Terminal", "org.kde.konsole", "xterm", "kitty", "Alacritty", "org.wezfurlong.wezterm",
// "com.mitchellh.ghostty", "foot", "com.gexperts.Tilix", "org.tamsel.simdesk.Terminal".
std::span<const std::string_view> linuxTerminalApplicationIDs();
bool isLinuxTerminalApplication(std::string_view applicationID);

}  // namespace tamsel::common
