#pragma once
// What a program of this build can run on: the desktop backends compiled in, each with the version
// of the library it was built against, and the names of the desktops it chooses from at start.
#include <span>
#include <string>
#include <string_view>

#include "platform/desktop/desktop.h"

namespace tamsel::platform::desktop {

struct DesktopBackend {
  std::string_view name;       // "X11", "AT-SPI", "IBus", "Wayland"
  std::string_view libraries;  // what it was built against: "libX11 1.8.4, XInput2 1.8, XTest 1.2.3"
};

// Every backend, in that order: every build has them all (cmake/desktop_backends.cmake).
std::span<const DesktopBackend> compiledDesktopBackends();

// "X11, AT-SPI, IBus, Wayland".
std::string compiledDesktopBackendNames();

// "sim", "X11" or "Wayland".
std::string_view desktopKindName(DesktopKind kind);

}  // namespace tamsel::platform::desktop
