#include "platform/ui/compositing.h"

#include <string>

#include <QGuiApplication>

#include <QtGui/qguiapplication_platform.h>
// Xlib last: its macros (None, Bool, Status) would break Qt's headers.
#include <X11/Xlib.h>

namespace tamsel::platform::ui {

bool compositing() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (display == nullptr) return true;
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const Atom atom = XInternAtom(display, selection.c_str(), False);
  return XGetSelectionOwner(display, atom) != 0;
}

}  // namespace tamsel::platform::ui
