#pragma once
// Logging out: asks the desktop's session manager on the session bus (org.gnome.SessionManager's
// Logout with mode 0, which lets the session manager ask the user first, who may cancel). It only
// asks; it never ends the session itself (loginctl terminate-session would, without asking).
#include <expected>

#include "platform/session/session_bus.h"

namespace tamsel::platform::session {

inline constexpr const char* sessionManagerName = "org.gnome.SessionManager";
inline constexpr const char* sessionManagerPath = "/org/gnome/SessionManager";

// Blocks for the answer within the bus's timeout; an error says why the request was refused (no
// session manager on the bus, a denial).
std::expected<void, SessionError> askSessionManagerToLogOut(SessionBus& bus);

}  // namespace tamsel::platform::session
