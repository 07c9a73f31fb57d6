#pragma once
// The Wayland desktop as the caret-side panels read it. A compositor tells a client nothing of the
// other clients' windows nor of the pointer, so: the screens are the compositor's outputs (their
// logical frames, the one at the origin first as the primary, turned over about its bottom, whole:
// no work area is known), the window list is empty, the pointer is taken at the primary's centre,
// and the frontmost process is the stand-in world's (the Wayland session's). The carets and fields
// come in the stand-in workspace's space, turned over about its first screen (TamselInput turns
// the input method's rectangles over the same one): fromDesktop turns them back, then over the
// primary output. The compositor's logical pixels are this space's points.
#include <functional>
#include <vector>

#include "app/indicator/indicator_desktop.h"
#include "platform/ui/layer_shell.h"

namespace tamsel::app::indicator {

class WaylandIndicatorDesktop final : public IndicatorDesktop {
 public:
  WaylandIndicatorDesktop(std::function<std::vector<platform::ui::LayerShellOutput>()> outputs,
                          platform::accessibility::Workspace& standIn, field::FrontmostApplication& frontmost)
      : outputs_(std::move(outputs)), standIn_(standIn), frontmost_(frontmost) {}
  std::vector<IndicatorScreen> screens() const override;
  Point mouseLocation() const override;
  std::vector<platform::accessibility::WindowInfo> windowList() const override { return {}; }
  std::optional<std::int32_t> frontmostProcess() override { return frontmost_.processIdentifier(); }
  Rect fromDesktop(const Rect& rect) const override;

 private:
  std::function<std::vector<platform::ui::LayerShellOutput>()> outputs_;
  platform::accessibility::Workspace& standIn_;
  field::FrontmostApplication& frontmost_;
};

}  // namespace tamsel::app::indicator
