#pragma once
// The desktop's light or dark preference: the settings portal's (org.freedesktop.portal.Settings on
// org.freedesktop.portal.Desktop) key `color-scheme` in the namespace `org.freedesktop.appearance`,
// read once and followed through the portal's SettingChanged signal. GNOME, KDE and the wlroots
// portals answer it; without a portal there is no preference.
#include <functional>
#include <memory>
#include <optional>

#include "platform/session/session_bus.h"

namespace tamsel::platform::session {

// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
enum class ColorScheme { noPreference, preferDark, preferLight };

// The value now (ReadOne, else the older Read with its value wrapped twice); none when no portal
// answers within the bus's timeout or the value is no number 0-2. Blocks the calling thread that
// long at most.
std::optional<ColorScheme> readColorScheme(const SessionBus& bus);

// Calls `changed` with each new value the portal announces (on the bus's thread), until it goes.
class ColorSchemeFollower {
 public:
  ColorSchemeFollower(std::shared_ptr<SessionBus> bus, std::function<void(ColorScheme)> changed);
  ~ColorSchemeFollower();
  ColorSchemeFollower(const ColorSchemeFollower&) = delete;
  ColorSchemeFollower& operator=(const ColorSchemeFollower&) = delete;

 private:
  struct State;
  std::shared_ptr<SessionBus> bus_;
  std::unique_ptr<State> state_;
};

}  // namespace tamsel::platform::session
