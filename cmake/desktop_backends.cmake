# The desktop backends' libraries: the X11 key tap (Xlib, XInput2, XTest), AT-SPI with the X11
# workspace (RandR's monitors), IBus, and the Wayland clients (libwayland-client, with wayland-scanner
# and wayland-protocols for their protocol code). Every build has all of them, so that the program a
# build makes is the one that runs on a real desktop whatever else the machine has: scripts/setup
# installs their development packages, and a configure without one of them stops, naming it.
# Each module is a GLOBAL imported target PkgConfig::TAMSEL_<NAME>, for every folder.
find_package(PkgConfig REQUIRED)

# NAME, pkg-config module, the Debian package that brings it.
set(_tamsel_desktop_modules
  X11 x11 libx11-dev
  XI xi libxi-dev
  XTST xtst libxtst-dev
  XRANDR xrandr libxrandr-dev
  ATSPI atspi-2 libatspi2.0-dev
  IBUS ibus-1.0 libibus-1.0-dev
  WAYLAND_CLIENT wayland-client libwayland-dev
  WAYLAND_PROTOCOLS wayland-protocols wayland-protocols)
find_program(TAMSEL_WAYLAND_SCANNER wayland-scanner)

set(_tamsel_desktop_missing)
set(_tamsel_desktop_packages)
list(LENGTH _tamsel_desktop_modules _count)
math(EXPR _last "${_count} - 1")
foreach(_i RANGE 0 ${_last} 3)
  math(EXPR _m "${_i} + 1")
  math(EXPR _p "${_i} + 2")
  list(GET _tamsel_desktop_modules ${_i} _name)
  list(GET _tamsel_desktop_modules ${_m} _module)
  list(GET _tamsel_desktop_modules ${_p} _package)
  pkg_check_modules(TAMSEL_${_name} QUIET IMPORTED_TARGET GLOBAL ${_module})
  if(NOT TAMSEL_${_name}_FOUND)
    list(APPEND _tamsel_desktop_missing ${_module})
    list(APPEND _tamsel_desktop_packages ${_package})
  endif()
endforeach()
if(NOT TAMSEL_WAYLAND_SCANNER)
  list(APPEND _tamsel_desktop_missing wayland-scanner)
  list(APPEND _tamsel_desktop_packages libwayland-bin)
endif()
if(_tamsel_desktop_missing)
  list(JOIN _tamsel_desktop_missing ", " _missing)
  list(REMOVE_DUPLICATES _tamsel_desktop_packages)
  list(JOIN _tamsel_desktop_packages " " _packages)
  # The scanner is found once and kept in the cache: a later configure after the install looks again.
  unset(TAMSEL_WAYLAND_SCANNER CACHE)
  message(FATAL_ERROR "The desktop backends (X11, AT-SPI, IBus, Wayland) need ${_missing}, which this machine "
                      "lacks: run `bash scripts/setup` (it installs every package the build needs: ${_packages}), "
                      "then configure again.")
endif()

# Where wayland-protocols keeps its XML, for the folders that generate protocol code from it.
pkg_get_variable(TAMSEL_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
# IBus's own component folder, which the daemon reads where $IBUS_COMPONENT_PATH is unset.
pkg_get_variable(TAMSEL_IBUS_DATADIR ibus-1.0 pkgdatadir)
