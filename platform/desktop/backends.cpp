#include "platform/desktop/backends.h"

#include <array>

namespace tamsel::platform::desktop {

namespace {

// The versions are pkg-config's at configure time (platform/desktop/CMakeLists.txt).
constexpr std::array backends{
    DesktopBackend{"X11", "libX11 " TAMSEL_X11_VERSION ", XInput2 " TAMSEL_XI_VERSION ", XTest " TAMSEL_XTST_VERSION
                          ", RandR " TAMSEL_XRANDR_VERSION},
    DesktopBackend{"AT-SPI", "libatspi " TAMSEL_ATSPI_VERSION},
    DesktopBackend{"IBus", "libibus " TAMSEL_IBUS_VERSION},
    DesktopBackend{"Wayland", "libwayland-client " TAMSEL_WAYLAND_CLIENT_VERSION ", wayland-protocols " TAMSEL_WAYLAND_PROTOCOLS_VERSION},
};

}  // namespace

std::span<const DesktopBackend> compiledDesktopBackends() { return backends; }

std::string compiledDesktopBackendNames() {
  std::string names;
  for (const auto& backend : backends) names += (names.empty() ? "" : ", ") + std::string(backend.name);
  return names;
}

std::string_view desktopKindName(DesktopKind kind) {
  switch (kind) {
    case DesktopKind::x11: return "X11";
    case DesktopKind::wayland: return "Wayland";
    case DesktopKind::simulated: break;
  }
  return "sim";
}

}  // namespace tamsel::platform::desktop
