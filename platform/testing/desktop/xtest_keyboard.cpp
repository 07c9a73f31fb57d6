#include "platform/testing/desktop/xtest_keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tamsel::platform::testing::desktop {

XTestKeyboard::XTestKeyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XTestKeyboard::~XTestKeyboard() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

void XTestKeyboard::key(unsigned long keysym, bool press) {
  XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), press ? True : False, CurrentTime);
  XSync(display_, False);
}

void XTestKeyboard::tap(unsigned long keysym) {
  key(keysym, true);
  key(keysym, false);
}

}  // namespace tamsel::platform::testing::desktop
