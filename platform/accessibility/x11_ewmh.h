#pragma once
// The window manager's view of an X11 desktop (EWMH): the active window and the pid of the program
// that owns it, and activating a program's window.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/desk_types.h"

namespace tamsel::platform::accessibility {

class X11Ewmh {
 public:
  // None when the display cannot be opened; empty `display` is $DISPLAY.
  static std::unique_ptr<X11Ewmh> open(const std::string& display);
  ~X11Ewmh();
  X11Ewmh(const X11Ewmh&) = delete;
  X11Ewmh& operator=(const X11Ewmh&) = delete;

  // _NET_ACTIVE_WINDOW of the root window.
  std::optional<std::uint64_t> activeWindow() const;
  // _NET_WM_PID of a window.
  std::optional<std::int32_t> windowPid(std::uint64_t window) const;
  // The pid of the frontmost application: that of the active window.
  std::optional<std::int32_t> frontmostPid() const;
  // Asks the window manager to activate the first client window (_NET_CLIENT_LIST) of `pid`.
  bool activate(std::int32_t pid);

  struct ClientWindow {
    std::uint64_t window = 0;
    std::int32_t pid = 0;  // 0 when the window names none
    std::string title;     // _NET_WM_NAME, else WM_NAME
    sim::Rect frame;       // root (global top-left) pixels
    bool viewable = false;
    bool normal = true;    // _NET_WM_WINDOW_TYPE is absent, normal or dialog
  };
  // The managed windows, front to back (_NET_CLIENT_LIST_STACKING, else _NET_CLIENT_LIST).
  std::vector<ClientWindow> clientWindows() const;
  // The root window's size.
  sim::Rect screen() const;
  struct Monitor {
    std::string name;  // RandR's monitor name (the output's, as xrandr --listmonitors shows it)
    sim::Rect frame;   // root (global top-left) pixels
    bool primary = false;
  };
  // The active RandR monitors, the primary one first; the root window as "Screen 1" where the
  // server has no RandR 1.5 or no monitor.
  std::vector<Monitor> monitors() const;
  // The root window's RESOURCE_MANAGER (the resource database xrdb writes), read anew; empty
  // without one.
  std::string resources() const;
  // _NET_WORKAREA of the current desktop (_NET_CURRENT_DESKTOP, else the first), in root pixels.
  std::optional<sim::Rect> workArea() const;
  // The pointer in root pixels.
  sim::Point pointer() const;

 private:
  explicit X11Ewmh(void* display) : display_(display) {}
  mutable std::mutex lock_;
  void* display_;  // Display*
};

}  // namespace tamsel::platform::accessibility
