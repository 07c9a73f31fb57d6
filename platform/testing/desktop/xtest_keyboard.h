#pragma once
// The user's keyboard on a lane desktop: keys pressed and released through XTest on a connection of
// the test's own, as a physical keyboard would type them (the server routes them by focus and grabs).
// Keys are X11 keysyms (XK_a, XK_Return from <X11/keysym.h>); Xlib stays out of this header.
#include <string>

struct _XDisplay;

namespace tamsel::platform::testing::desktop {

class XTestKeyboard {
 public:
  explicit XTestKeyboard(const std::string& display);  // ":N", DesktopSession::display()
  ~XTestKeyboard();
  XTestKeyboard(const XTestKeyboard&) = delete;
  XTestKeyboard& operator=(const XTestKeyboard&) = delete;

  bool open() const { return display_ != nullptr; }
  // Presses or releases the key that types `keysym` and waits until the server has taken it.
  void key(unsigned long keysym, bool press);
  void tap(unsigned long keysym);

 private:
  _XDisplay* display_;
};

}  // namespace tamsel::platform::testing::desktop
