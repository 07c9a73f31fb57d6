#pragma once
// CaretPanel: the window of each caret-side panel (the pill, the field ring, the notice bubble, the
// parked overlay). A floating panel that never takes the focus nor activates the application, is
// translucent, stays above other windows (full-screen ones too) and out of the task list; frames
// are read and written in the carets' space and converted to Qt's top-left space over the primary
// screen's height that `space` gives (the desktop's, the same space as the carets), through the
// desktop's pixels and each Qt screen's own device pixel ratio (Qt keeps a scaled screen's origin in
// device pixels and scales within it).
//
// A Wayland compositor places Qt's windows where it likes, so there a panel is a surface on the
// compositor's overlay layer instead (its widgets painted into it at every frame their owner
// applies and at every move), or, on a desktop that has no layer shell (GNOME), is not shown.
#include <functional>
#include <memory>

#include "app/indicator/indicator_desktop.h"
#include "platform/ui/floating_panel.h"
#include "platform/ui/layer_shell.h"

namespace tamsel::app::indicator {

// Where a caret-side panel shows.
struct PanelSurface {
  enum class Kind {
    window,        // a window of Qt's (X11, the simulated desktop)
    overlayLayer,  // a surface of `layerShell` on the compositor's overlay layer (wlroots, KDE Plasma)
    none,          // nowhere: the compositor lets no client place a surface above others (GNOME)
  };
  Kind kind = Kind::window;
  platform::ui::LayerShell* layerShell = nullptr;  // overlayLayer's; outlives the panel
};

class CaretPanel : public platform::ui::FloatingPanel {
 public:
  struct Style {
    bool shadow = false;        // the bubble and the card cast one; the pill and the ring do not
    bool ignoresMouse = false;  // clicks pass through to the windows below
  };
  CaretPanel(std::function<PanelSpace()> space, Style style, PanelSurface surface = {});

  Rect frame() const;
  void setFrame(const Rect& frame);
  Point origin() const;
  void setOrigin(Point origin);
  void setIgnoresMouse(bool ignores);
  bool ignoresMouse() const;
  // Shown without activating; raised above the others.
  void orderFront();
  void orderOut() { hide(); }
  // Paints the panel's widgets anew into its overlay surface while shown (nothing for a window,
  // which Qt repaints itself): what the owner calls after each frame it applies.
  void refreshSurface();
  // The panel's widgets at its window opacity, as its overlay surface shows them.
  void paintContent(QPainter& painter);
  // The overlay surface (none for a window or nowhere).
  const platform::ui::LayerShellSurface* overlay() const { return overlay_.get(); }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  // The frame in one reading of the space, so that a move reads it once.
  Rect frameIn(const PanelSpace& space) const;
  void setFrameIn(const PanelSpace& space, const Rect& frame);

  std::function<PanelSpace()> space_;
  PanelSurface surface_;
  std::unique_ptr<platform::ui::LayerShellSurface> overlay_;
  bool refreshing_ = false;
};

}  // namespace tamsel::app::indicator
