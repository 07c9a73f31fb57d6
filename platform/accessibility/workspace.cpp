#include "platform/accessibility/workspace.h"

namespace tamsel::platform::accessibility {

std::vector<WindowInfo> windowInfos(const std::vector<sim::DeskWindow>& windows, bool onScreenOnly) {
  std::vector<WindowInfo> result;
  for (const auto& window : windows) {
    if (onScreenOnly && !window.onScreen) continue;
    result.push_back({window.number, window.ownerPid, window.frame, window.onScreen, window.title});
  }
  return result;
}

std::optional<RunningApplication> Workspace::runningApplication(std::int32_t pid) const {
  for (auto& application : runningApplications()) {
    if (application.processIdentifier == pid) return application;
  }
  return std::nullopt;
}

std::optional<std::int32_t> Workspace::ownerProcess(std::int64_t windowNumber) const {
  if (windowNumber <= 0) return std::nullopt;
  for (const auto& window : windowList(false)) {
    if (window.number == windowNumber) return window.ownerPid;
  }
  return std::nullopt;
}

std::vector<ScreenInfo> Workspace::screenInfos() const { return accessibility::screenInfos(screens(), {}); }

std::vector<ScreenInfo> screenInfos(const std::vector<sim::Rect>& frames, const std::vector<sim::Rect>& visibleFrames) {
  std::vector<ScreenInfo> result;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const bool known = i < visibleFrames.size() && visibleFrames[i].width > 0 && visibleFrames[i].height > 0;
    result.push_back({frames[i], known ? visibleFrames[i] : frames[i], "Screen " + std::to_string(i + 1), 1});
  }
  return result;
}

sim::Point Workspace::mouseLocation() const {
  auto topLeft = mouseLocationTopLeft();
  auto displays = screens();
  double height = displays.empty() ? 0 : displays.front().maxY();
  return {topLeft.x, height - topLeft.y};
}

std::uint64_t Workspace::addGlobalMouseDownMonitor(session::DeliveryQueue queue, MouseHandler handler) {
  std::lock_guard lock(lock_);
  auto token = nextMonitor_++;
  monitors_[token] = {std::move(queue), std::make_shared<MouseHandler>(std::move(handler))};
  return token;
}

void Workspace::removeMonitor(std::uint64_t token) {
  std::lock_guard lock(lock_);
  monitors_.erase(token);
}

void Workspace::deliver(const sim::DeskEvent& event) {
  namespace names = sim::DeskEvents;
  if (event.name == names::mouseDown) {
    MouseDownEvent mouse{event.windowNumber, event.location, event.timestamp, event.button};
    std::lock_guard lock(lock_);
    for (const auto& [token, monitor] : monitors_) {
      monitor.first([handler = monitor.second, mouse] { (*handler)(mouse); });
    }
    return;
  }
  std::string_view notice;
  if (event.name == names::didLaunchApplication) notice = WorkspaceNotifications::didLaunchApplication;
  else if (event.name == names::didActivateApplication) notice = WorkspaceNotifications::didActivateApplication;
  else if (event.name == names::didTerminateApplication) notice = WorkspaceNotifications::didTerminateApplication;
  else return;
  center_.post(notice, {{std::string(WorkspaceNotifications::applicationKey), std::to_string(event.pid)},
                        {std::string(WorkspaceNotifications::bundleIdentifierKey), event.bundleID}});
}

RunningApplication Workspace::runningApplication(const sim::DeskApplication& application,
                                                 std::optional<std::int32_t> frontmost, const Clock& clock) {
  return {application.pid,
          application.bundleID,
          application.name,
          sim::dateOfUptime(application.launchUptime, clock),
          application.launchUptime,
          frontmost == application.pid};
}

}  // namespace tamsel::platform::accessibility
