#pragma once
// Workspaces: a top-level window that stays on every workspace of the X11 desktop (EWMH's
// _NET_WM_DESKTOP of 0xFFFFFFFF), for panels that follow the user across workspaces. Off X11
// (offscreen, Wayland) and in builds without Xlib nothing happens. Call before every show: a window
// manager drops the property of a window it has withdrawn, and asks a mapped window to send a request
// instead, which this also does.
class QWidget;

namespace tamsel::platform::ui {

void showOnEveryWorkspace(QWidget& window);
// Whether the window's property asks for every workspace; false off X11.
bool onEveryWorkspace(const QWidget& window);

}  // namespace tamsel::platform::ui
