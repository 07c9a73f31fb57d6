#pragma once
// CaretPanel: the window of each caret-side panel (the pill, the field ring, the notice bubble, the
// parked overlay). A floating panel that never takes the focus nor activates the application, is
// translucent, stays above other windows (full-screen ones too) and out of the task list; frames
// are read and written in the carets' space and converted to Qt's top-left space over the primary
// screen's height that `space` gives (the desktop's, the same space as the carets), through the
// desktop's pixels and each Qt screen's own device pixel ratio (Qt keeps a scaled screen's origin in
// device pixels and scales within it).
#include <functional>

#include "app/indicator/indicator_desktop.h"
#include "platform/ui/floating_panel.h"

namespace tamsel::app::indicator {

class CaretPanel : public platform::ui::FloatingPanel {
 public:
  struct Style {
    bool shadow = false;        // the bubble and the card cast one; the pill and the ring do not
    bool ignoresMouse = false;  // clicks pass through to the windows below
  };
  CaretPanel(std::function<PanelSpace()> space, Style style);

  Rect frame() const;
  void setFrame(const Rect& frame);
  Point origin() const;
  void setOrigin(Point origin);
  void setIgnoresMouse(bool ignores);
  bool ignoresMouse() const;
  // Shown without activating; raised above the others.
  void orderFront();
  void orderOut() { hide(); }

 private:
  // The frame in one reading of the space, so that a move reads it once.
  Rect frameIn(const PanelSpace& space) const;
  void setFrameIn(const PanelSpace& space, const Rect& frame);

  std::function<PanelSpace()> space_;
};

}  // namespace tamsel::app::indicator
