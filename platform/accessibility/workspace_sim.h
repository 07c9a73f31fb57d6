#pragma once
// The workspace of the simulated desktop: reads are requests to the broker; its events (to which
// this workspace subscribes) become the notices and the mouse monitors' calls.
#include <memory>

#include "platform/accessibility/workspace.h"
#include "platform/sim/sim_desk_client.h"

namespace tamsel::platform::accessibility {

class WorkspaceSim final : public Workspace {
 public:
  // `clock` is this process's CLOCK_MONOTONIC, which the broker shares, for launch dates.
  WorkspaceSim(std::shared_ptr<sim::SimDeskClient> client, const Clock& clock);
  ~WorkspaceSim() override;
  std::optional<RunningApplication> frontmostApplication() const override;
  std::vector<RunningApplication> runningApplications() const override;
  bool activate(std::int32_t pid) override;
  std::vector<sim::Rect> screens() const override;
  std::vector<ScreenInfo> screenInfos() const override;
  std::vector<WindowInfo> windowList(bool onScreenOnly) const override;

 protected:
  sim::Point mouseLocationTopLeft() const override;

 private:
  std::shared_ptr<sim::SimDeskClient> client_;
  const Clock& clock_;
  std::uint64_t handler_;
};

}  // namespace tamsel::platform::accessibility
