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
  // The monitors, the scale and the work area are read once and kept until the server reports a
  // change: RandR's screen, output and monitor changes, and the root window's RESOURCE_MANAGER,
  // _NET_WORKAREA and _NET_CURRENT_DESKTOP properties. The first of them to be read starts the
  // watch; each call takes the reported changes without a round trip.
  //
  // The active RandR monitors, the primary one first; the root window as "Screen 1" where the
  // server has no RandR 1.5 or no monitor.
  std::vector<Monitor> monitors() const;
  // Device pixels per point of the root window's RESOURCE_MANAGER (the resource database xrdb
  // writes): its Xft.dpi over 96, else 1.
  double resourceScale() const;
  // _NET_WORKAREA of the current desktop (_NET_CURRENT_DESKTOP, else the first), in root pixels.
  std::optional<sim::Rect> workArea() const;
  // The pointer in root pixels.
  sim::Point pointer() const;

 private:
  explicit X11Ewmh(void* display) : display_(display) {}
  // The lock, with the changes reported so far taken.
  std::unique_lock<std::mutex> hold() const;
  // Under the lock: starts the watch of the changes (once), and forgets what a reported change made stale.
  void watch() const;
  void takeEvents() const;

  // What the watch keeps; under the lock.
  struct Kept {
    bool watching = false;
    int randrEvents = -1;        // RandR's first event code; -1 without RandR
    bool randrMonitors = false;  // RandR 1.5
    unsigned long workAreaAtom = 0, currentDesktopAtom = 0;
    std::optional<std::vector<Monitor>> monitors;
    std::optional<double> scale;
    std::optional<std::optional<sim::Rect>> workArea;
  };
  mutable std::mutex lock_;
  mutable Kept kept_;
  void* display_;  // Display*
};

}  // namespace tamsel::platform::accessibility
