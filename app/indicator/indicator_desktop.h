#pragma once
// What the caret-side panels read of the desktop: the screens with their visible frames, names and
// scales, the window list, the pointer and the frontmost process, all in the carets' space (points
// from the bottom-left corner of the primary screen, y upwards) except the window list's bounds,
// which keep the window server's top-left space. Main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/capture/field/frontmost_application.h"
#include "platform/accessibility/workspace.h"

namespace tamsel::app::indicator {

using Rect = platform::sim::Rect;
using Point = platform::sim::Point;

// Where Qt's windows are in the carets' space: the primary screen's height (the panels turn their
// frames over about it) and the desktop's pixels per point (Qt's windows are sized in points, the
// screens and carets of an X11 desktop come in root pixels).
struct PanelSpace {
  double primaryHeight = 0;
  double pixelsPerPoint = 1;
};

struct IndicatorScreen {
  Rect frame;
  Rect visibleFrame;
  std::string name;
  double scale = 1;
  bool operator==(const IndicatorScreen&) const = default;
};

class IndicatorDesktop {
 public:
  virtual ~IndicatorDesktop() = default;
  // The primary screen first.
  virtual std::vector<IndicatorScreen> screens() const = 0;
  // The screen that holds the active window; none without screens. The desktop has no other notion
  // of a main screen than its primary one.
  virtual std::optional<IndicatorScreen> mainScreen() const;
  virtual Point mouseLocation() const = 0;
  // On-screen windows, front to back, bounds in the top-left space.
  virtual std::vector<platform::accessibility::WindowInfo> windowList() const = 0;
  // The cached frontmost process (cheap: the visibility pass reads it ten times a second).
  virtual std::optional<std::int32_t> frontmostProcess() = 0;
  // The primary screen's full height (0 without screens): the panels convert to Qt's top-left
  // space over it.
  double primaryHeight() const;
  // A rectangle of the desktop's own space (the carets' and fields' as the capture reads them) in
  // this one's points; unchanged where the two are the same.
  virtual Rect fromDesktop(const Rect& rect) const { return rect; }
  // The desktop's pixels per point of this space (1 where they are the same).
  virtual double pixelsPerPoint() const { return 1; }
  // Both of the above; what a panel reads on every frame of its motion, so a desktop that reads
  // its screens at a cost reads them once here.
  virtual PanelSpace panelSpace() const { return {primaryHeight(), pixelsPerPoint()}; }
};

// Over a workspace, with its frontmost process kept by `frontmost`. Its points are the workspace's
// pixels over the primary screen's scale (an X11 desktop has one scale, Xft.dpi's), so that a
// panel of Qt's points covers as many root pixels as Qt draws it with.
class WorkspaceIndicatorDesktop final : public IndicatorDesktop {
 public:
  WorkspaceIndicatorDesktop(platform::accessibility::Workspace& workspace, field::FrontmostApplication& frontmost)
      : workspace_(workspace), frontmost_(frontmost) {}
  std::vector<IndicatorScreen> screens() const override;
  Point mouseLocation() const override;
  std::vector<platform::accessibility::WindowInfo> windowList() const override;
  std::optional<std::int32_t> frontmostProcess() override { return frontmost_.processIdentifier(); }
  Rect fromDesktop(const Rect& rect) const override;
  double pixelsPerPoint() const override;
  PanelSpace panelSpace() const override;

 private:
  platform::accessibility::Workspace& workspace_;
  field::FrontmostApplication& frontmost_;
};

}  // namespace tamsel::app::indicator
