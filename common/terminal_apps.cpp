#include "common/terminal_apps.h"

#include <algorithm>
#include <array>

namespace tamsel::common {

namespace {
constexpr std::array<std::string_view, 10> terminals{
    "org.gnome.Terminal",   "org.kde.konsole",       "xterm", "kitty",
    "Alacritty",            "org.wezfurlong.wezterm", "com.mitchellh.ghostty",
    "foot",                 "com.gexperts.Tilix",     "org.tamsel.simdesk.Terminal"};
}  // namespace

std::span<const std::string_view> linuxTerminalApplicationIDs() { return terminals; }

bool isLinuxTerminalApplication(std::string_view applicationID) {
  return std::find(terminals.begin(), terminals.end(), applicationID) != terminals.end();
}

}  // namespace tamsel::common
