#pragma once
// The workspace (NSWorkspace and the window server): running applications with their launch
// dates, the frontmost one and activation, the screens, the window list with each window's owner,
// the mouse, the workspace's own notification centre (launch, activation, termination) and a
// global monitor of mouse-down events in other applications.
//
// Backends: workspace_memory.h (a DeskWorld in this process), workspace_sim.h (the simulated
// desktop). Notices go out on notificationCenter(), each observer on the queue it names.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/session/notification_center.h"
#include "platform/sim/desk_types.h"
#include "platform/sim/desk_world.h"

namespace tamsel::platform::accessibility {

struct RunningApplication {
  std::int32_t processIdentifier = 0;
  std::string bundleIdentifier;
  std::string localizedName;
  std::chrono::system_clock::time_point launchDate;
  double launchUptime = 0;  // seconds since system start
  bool isActive = false;
  bool operator==(const RunningApplication&) const = default;
};

// One entry of the window list (kCGWindowNumber, kCGWindowOwnerPID, kCGWindowBounds in the
// top-left space, on-screen, name).
struct WindowInfo {
  std::int64_t number = 0;
  std::int32_t ownerPid = 0;
  sim::Rect bounds;
  bool onScreen = true;
  std::string name;
  int layer = 0;  // kCGWindowLayer: 0 for a normal or dialog window, 1 for any other kind
  bool operator==(const WindowInfo&) const = default;
};

// One screen as panels are placed on it, in the global top-left space.
struct ScreenInfo {
  sim::Rect frame;
  sim::Rect visibleFrame;  // the part outside the desktop's panels and docks
  std::string name;
  double scale = 1;  // device pixels per point
  bool operator==(const ScreenInfo&) const = default;
};

struct MouseDownEvent {
  std::int64_t windowNumber = 0;  // 0 when the click hit no window
  sim::Point location;            // global top-left space, as the event reports it
  double timestamp = 0;           // seconds since system start
  int button = 0;                 // 0 left, 1 right, 2 other
};

namespace WorkspaceNotifications {
inline constexpr std::string_view didLaunchApplication = "NSWorkspaceDidLaunchApplicationNotification";
inline constexpr std::string_view didActivateApplication = "NSWorkspaceDidActivateApplicationNotification";
inline constexpr std::string_view didTerminateApplication = "NSWorkspaceDidTerminateApplicationNotification";
// User information: the application's pid in decimal, and its bundle identifier.
inline constexpr std::string_view applicationKey = "NSWorkspaceApplicationKey";
inline constexpr std::string_view bundleIdentifierKey = "bundleIdentifier";
}  // namespace WorkspaceNotifications

// The window list of a desktop's windows, front to back.
std::vector<WindowInfo> windowInfos(const std::vector<sim::DeskWindow>& windows, bool onScreenOnly);
// Screens named "Screen <n>" (from 1) at scale 1, each visible frame the given one where there is one
// (a non-empty entry at its index), else the whole frame.
std::vector<ScreenInfo> screenInfos(const std::vector<sim::Rect>& frames, const std::vector<sim::Rect>& visibleFrames);

class Workspace {
 public:
  using MouseHandler = std::function<void(const MouseDownEvent&)>;
  virtual ~Workspace() = default;

  virtual std::optional<RunningApplication> frontmostApplication() const = 0;
  virtual std::vector<RunningApplication> runningApplications() const = 0;  // launch order
  std::optional<RunningApplication> runningApplication(std::int32_t pid) const;
  // Activates the application (no options); false when there is no such application.
  virtual bool activate(std::int32_t pid) = 0;
  // Screen frames in the global top-left space, the primary screen first.
  virtual std::vector<sim::Rect> screens() const = 0;
  // The same screens with their visible frames, names and scales; by default screenInfos(screens(), {}).
  virtual std::vector<ScreenInfo> screenInfos() const;
  // Front to back.
  virtual std::vector<WindowInfo> windowList(bool onScreenOnly) const = 0;
  // The pid that owns a window number; none for a number of 0 or less or an unknown window.
  std::optional<std::int32_t> ownerProcess(std::int64_t windowNumber) const;
  // The mouse in AppKit's bottom-left space (origin at the primary screen's bottom-left corner).
  sim::Point mouseLocation() const;

  session::NotificationCenter& notificationCenter() { return center_; }
  // NSEvent's global monitor of mouse-down events (left, right and other); the handler runs on `queue`.
  std::uint64_t addGlobalMouseDownMonitor(session::DeliveryQueue queue, MouseHandler handler);
  void removeMonitor(std::uint64_t token);

 protected:
  // The mouse in the global top-left space.
  virtual sim::Point mouseLocationTopLeft() const = 0;
  // Turns one desktop event into the workspace's notice or the monitors' call.
  void deliver(const sim::DeskEvent& event);
  static RunningApplication runningApplication(const sim::DeskApplication& application,
                                               std::optional<std::int32_t> frontmost, const Clock& clock);

 private:
  session::NotificationCenter center_;
  std::mutex lock_;
  std::map<std::uint64_t, std::pair<session::DeliveryQueue, std::shared_ptr<MouseHandler>>> monitors_;
  std::uint64_t nextMonitor_ = 1;
};

}  // namespace tamsel::platform::accessibility
