#include "platform/accessibility/x11_workspace.h"

#include <algorithm>
#include <fstream>
#include <set>

#include <unistd.h>

#include "platform/accessibility/x11_ewmh.h"
#include "platform/os/process_start.h"

namespace tamsel::platform::accessibility {

std::unique_ptr<X11Workspace> X11Workspace::open(const std::string& display, Clock& clock, std::string ownBundleID) {
  auto ewmh = X11Ewmh::open(display);
  if (!ewmh) return nullptr;
  return std::unique_ptr<X11Workspace>(new X11Workspace(std::move(ewmh), clock, std::move(ownBundleID)));
}

X11Workspace::X11Workspace(std::unique_ptr<X11Ewmh> ewmh, Clock& clock, std::string ownBundleID)
    : ewmh_(std::move(ewmh)), clock_(clock), ownBundleID_(std::move(ownBundleID)) {}
X11Workspace::~X11Workspace() = default;

std::optional<sim::DeskApplication> X11Workspace::application(std::int32_t pid) const {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name)) return std::nullopt;  // not a process of this machine (or gone)
  sim::DeskApplication app;
  app.pid = pid;
  app.name = name;
  // This program's own windows are told apart by its identifier (a dictation into setup's practice).
  app.bundleID = !ownBundleID_.empty() && pid == ::getpid() ? ownBundleID_ : "x11." + name;
  if (const auto start = processStart(pid)) {
    app.launchUptime = static_cast<double>(*start) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return app;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() const {
  auto pid = ewmh_->frontmostPid();
  if (!pid) return std::nullopt;
  auto app = application(*pid);
  if (!app) return std::nullopt;
  return runningApplication(*app, pid, clock_);
}

std::vector<RunningApplication> X11Workspace::runningApplications() const {
  auto frontmost = ewmh_->frontmostPid();
  std::vector<sim::DeskApplication> apps;
  std::set<std::int32_t> seen;
  for (const auto& window : ewmh_->clientWindows()) {
    if (window.pid <= 0 || !seen.insert(window.pid).second) continue;
    if (auto app = application(window.pid)) apps.push_back(*app);
  }
  std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.launchUptime < b.launchUptime; });
  std::vector<RunningApplication> result;
  for (const auto& app : apps) result.push_back(runningApplication(app, frontmost, clock_));
  return result;
}

bool X11Workspace::activate(std::int32_t pid) { return ewmh_->activate(pid); }

std::vector<sim::Rect> X11Workspace::screens() const {
  std::vector<sim::Rect> frames;
  for (const auto& monitor : ewmh_->monitors()) frames.push_back(monitor.frame);
  return frames;
}

std::vector<ScreenInfo> X11Workspace::screenInfos() const {
  const auto area = ewmh_->workArea();
  // One scale for the whole root window: X11 has one resource database.
  const double scale = ewmh_->resourceScale();
  std::vector<ScreenInfo> infos;
  for (const auto& monitor : ewmh_->monitors()) {
    const sim::Rect& frame = monitor.frame;
    sim::Rect visible = frame;
    if (area) {
      const double left = std::max(frame.minX(), area->minX()), top = std::max(frame.minY(), area->minY());
      const double right = std::min(frame.maxX(), area->maxX()), bottom = std::min(frame.maxY(), area->maxY());
      if (right > left && bottom > top) visible = {left, top, right - left, bottom - top};
    }
    infos.push_back({frame, visible, monitor.name, scale});
  }
  return infos;
}

std::vector<WindowInfo> X11Workspace::windowList(bool onScreenOnly) const {
  std::vector<WindowInfo> result;
  for (const auto& window : ewmh_->clientWindows()) {
    if (onScreenOnly && !window.viewable) continue;
    result.push_back({static_cast<std::int64_t>(window.window), window.pid, window.frame, window.viewable, window.title,
                      window.normal ? 0 : 1});
  }
  return result;
}

sim::Point X11Workspace::mouseLocationTopLeft() const { return ewmh_->pointer(); }

}  // namespace tamsel::platform::accessibility
