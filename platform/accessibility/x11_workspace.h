#pragma once
// The workspace of an X11 desktop, from the window manager's view (EWMH): the applications are the
// pids of the managed windows, the frontmost one owns the active window, activation asks the
// window manager, the screens are RandR's monitors (the root window without them), window numbers
// are X11 window ids. An application's
// bundle identifier is "x11." and its program's name (/proc/PID/comm), its launch the process's start.
// No notices yet: the launch, activation and termination notices and the global mouse-down monitor
// stay silent on this backend.
#include <memory>
#include <string>

#include "platform/accessibility/workspace.h"
#include "platform/os/clock.h"

namespace tamsel::platform::accessibility {

class X11Ewmh;

class X11Workspace final : public Workspace {
 public:
  // None when the display cannot be opened. `ownBundleID` names this process's own application (as
  // the other backends name it) in place of "x11." and its program's name; empty: none.
  static std::unique_ptr<X11Workspace> open(const std::string& display, Clock& clock, std::string ownBundleID = {});
  ~X11Workspace() override;

  std::optional<RunningApplication> frontmostApplication() const override;
  std::vector<RunningApplication> runningApplications() const override;
  bool activate(std::int32_t pid) override;
  std::vector<sim::Rect> screens() const override;
  // Each monitor's name, the work area clipped to it as its visible frame, and the scale the
  // resource database's Xft.dpi gives (GTK's and Qt's own).
  std::vector<ScreenInfo> screenInfos() const override;
  std::vector<WindowInfo> windowList(bool onScreenOnly) const override;

 protected:
  sim::Point mouseLocationTopLeft() const override;

 private:
  X11Workspace(std::unique_ptr<X11Ewmh> ewmh, Clock& clock, std::string ownBundleID);
  std::optional<sim::DeskApplication> application(std::int32_t pid) const;

  std::unique_ptr<X11Ewmh> ewmh_;
  Clock& clock_;
  const std::string ownBundleID_;
};

}  // namespace tamsel::platform::accessibility
