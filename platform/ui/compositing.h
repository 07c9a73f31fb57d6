#pragma once
// Whether the desktop composites windows, so that a window's transparent pixels show what lies under
// it: on X11, whether a compositing manager holds the screen's _NET_WM_CM_Sn selection (EWMH); every
// Wayland compositor composites; offscreen draws into images, which keep their alpha. Without one, a
// translucent window's clear pixels are black: a panel then draws square, opaque corners.
namespace tamsel::platform::ui {

bool compositing();

}  // namespace tamsel::platform::ui
