#include "app/settings/compositor_binding.h"

namespace tamsel::app {

namespace {

// The key's X keysym name, which sway and Hyprland take (xkbcommon's names).
std::optional<std::string> keysymName(common::DictationKey key) {
  switch (key) {
    case common::DictationKey::rightOption: return "Alt_R";
    case common::DictationKey::rightCommand: return "Super_R";
    case common::DictationKey::leftControl: return "Control_L";
    case common::DictationKey::function: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CompositorBinding> compositorBinding(bool onWayland, std::string_view currentDesktop,
                                                   common::DictationKey key, std::string_view program) {
  if (!onWayland) return std::nullopt;
  const auto name = keysymName(key);
  if (!name) return std::nullopt;
  // The names in $XDG_CURRENT_DESKTOP's list ("ubuntu:GNOME"): the first one known decides.
  auto named = [currentDesktop](std::string_view wanted) {
    for (std::size_t at = 0; at <= currentDesktop.size();) {
      const auto end = std::min(currentDesktop.find(':', at), currentDesktop.size());
      if (currentDesktop.substr(at, end - at) == wanted) return true;
      at = end + 1;
    }
    return false;
  };
  const std::string command = std::string(program) + " dictation-key ";
  if (named("sway")) {
    // --no-repeat: the held key's repeats never reach the trigger; --release: its release.
    return CompositorBinding{"sway", "~/.config/sway/config",
                             "bindsym --no-repeat " + *name + " exec " + command + "press\n" + "bindsym --release " +
                                 *name + " exec " + command + "release"};
  }
  if (named("Hyprland")) {
    return CompositorBinding{"Hyprland", "~/.config/hypr/hyprland.conf",
                             "bind = , " + *name + ", exec, " + command + "press\n" + "bindr = , " + *name +
                                 ", exec, " + command + "release"};
  }
  if (named("GNOME")) {
    return CompositorBinding{"GNOME", "Settings → Keyboard → Custom Shortcuts", command + "toggle"};
  }
  if (named("KDE")) {
    return CompositorBinding{"KDE Plasma", "System Settings → Shortcuts → Add Command", command + "toggle"};
  }
  const auto first = currentDesktop.substr(0, currentDesktop.find(':'));
  return CompositorBinding{first.empty() ? "this desktop" : std::string(first), "the desktop's keyboard shortcuts",
                           command + "toggle"};
}

}  // namespace tamsel::app
