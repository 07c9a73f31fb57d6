#pragma once
// The desktop's leave to bring a window forward that a launcher gives the program it starts: an
// xdg-activation token on Wayland (XDG_ACTIVATION_TOKEN), a startup-notification ID on X11
// (DESKTOP_STARTUP_ID, whose "_TIME<n>" ends in the launch's X server time). A second start hands its
// own to the running program, which keeps it for the next window it brings forward (front()).
// Qt 6.4 reads both variables only in its own start-up, save Wayland's xdg-shell, which reads
// XDG_ACTIVATION_TOKEN at each activation request and then unsets it; its X11 hook for a later ID
// ("setstartupid") is private API. So on X11 the window gets the ID's properties, a request to be
// made active at the launch's time and the end of the launcher's startup notice through Xlib, where
// the build has it. Main thread.
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace tamsel::platform::ui {

// This program's own launcher's token from its environment (`get` as getenv): Wayland's, else X11's;
// empty when neither is set.
template <class Get>
std::string launchActivationToken(Get get) {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
    if (const char* value = get(name); value != nullptr && *value != '\0') return value;
  return {};
}
// Keeps `token` for the next window brought forward (a later one replaces it; empty forgets it).
void setNextActivationToken(std::string token);
// The X server time at the end of a startup ID ("…_TIME<digits>"); none without one.
std::optional<unsigned long> startupTime(std::string_view id);

// front()'s two halves: before the window is shown (Wayland: the variable Qt's next activation
// request reads; X11: _NET_STARTUP_ID on the window), and after it was asked to be active (X11:
// _NET_ACTIVE_WINDOW at the launch's time, and the startup notice's "remove"). The window's
// _NET_WM_USER_TIME stays Qt's, which rewrites it at each event.
// Each does nothing without a kept token; the second forgets it.
void prepareActivation(QWidget& window);
void completeActivation(QWidget& window);

}  // namespace tamsel::platform::ui
