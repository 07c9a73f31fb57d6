#pragma once
// What the settings show a user of a Wayland desktop, where no program may watch the keyboard: the
// line to paste into the compositor's configuration so that the dictation key runs `Tamsel
// dictation-key`. Pure.
#include <optional>
#include <string>
#include <string_view>

#include "common/dictation_key.h"

namespace tamsel::app {

struct CompositorBinding {
  std::string desktop;  // "sway", "GNOME", "KDE Plasma"...
  std::string where;    // where the text goes
  std::string text;     // the line(s) to paste, "\n" between lines
  bool operator==(const CompositorBinding&) const = default;
};

// The binding for the desktop `currentDesktop` names ($XDG_CURRENT_DESKTOP: its first known name)
// and the dictation key `key`, the program being `program`; none off Wayland (`onWayland` false) and
// for fn, which no Wayland compositor names. sway and Hyprland bind press and release; GNOME, KDE
// Plasma and the rest run a command on the press only: the toggle.
std::optional<CompositorBinding> compositorBinding(bool onWayland, std::string_view currentDesktop,
                                                   common::DictationKey key, std::string_view program);

}  // namespace tamsel::app
