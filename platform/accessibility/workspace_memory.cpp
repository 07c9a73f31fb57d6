#include "platform/accessibility/workspace_memory.h"

namespace tamsel::platform::accessibility {

WorkspaceMemory::WorkspaceMemory(sim::DeskWorld& world)
    : world_(world), listener_(world.addListener([this](const sim::DeskEvent& event) { deliver(event); })) {}

WorkspaceMemory::~WorkspaceMemory() { world_.removeListener(listener_); }

std::optional<RunningApplication> WorkspaceMemory::frontmostApplication() const {
  auto pid = world_.frontmostPid();
  if (!pid) return std::nullopt;
  auto application = world_.application(*pid);
  if (!application) return std::nullopt;
  return runningApplication(*application, pid, world_.clock());
}

std::vector<RunningApplication> WorkspaceMemory::runningApplications() const {
  auto frontmost = world_.frontmostPid();
  std::vector<RunningApplication> result;
  for (const auto& application : world_.applications()) result.push_back(runningApplication(application, frontmost, world_.clock()));
  return result;
}

std::vector<WindowInfo> WorkspaceMemory::windowList(bool onScreenOnly) const {
  return windowInfos(world_.windows(), onScreenOnly);
}

}  // namespace tamsel::platform::accessibility
