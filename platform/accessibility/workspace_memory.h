#pragma once
// The in-memory twin of the workspace, over a DeskWorld of this process.
#include "platform/accessibility/workspace.h"

namespace tamsel::platform::accessibility {

class WorkspaceMemory final : public Workspace {
 public:
  explicit WorkspaceMemory(sim::DeskWorld& world);
  ~WorkspaceMemory() override;
  std::optional<RunningApplication> frontmostApplication() const override;
  std::vector<RunningApplication> runningApplications() const override;
  bool activate(std::int32_t pid) override { return world_.activate(pid); }
  std::vector<sim::Rect> screens() const override { return world_.screens(); }
  std::vector<ScreenInfo> screenInfos() const override {
    return accessibility::screenInfos(world_.screens(), world_.visibleFrames());
  }
  std::vector<WindowInfo> windowList(bool onScreenOnly) const override;

 protected:
  sim::Point mouseLocationTopLeft() const override { return world_.mouseLocation(); }

 private:
  sim::DeskWorld& world_;
  std::uint64_t listener_;
};

}  // namespace tamsel::platform::accessibility
