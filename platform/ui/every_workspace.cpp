#include "platform/ui/every_workspace.h"

#include <QGuiApplication>
#include <QWidget>

#include <QtGui/qguiapplication_platform.h>
// Xlib last: its macros (None, Bool, Status) would break Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tamsel::platform::ui {

namespace {

constexpr unsigned long everyWorkspace = 0xFFFFFFFF;

Display* x11Display() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

}  // namespace

void showOnEveryWorkspace(QWidget& window) {
  Display* display = x11Display();
  if (!display) return;
  const auto id = static_cast<::Window>(window.winId());
  const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
  unsigned long value = everyWorkspace;
  XChangeProperty(display, id, desktop, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
  if (window.isVisible()) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = desktop;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(everyWorkspace);
    event.xclient.data.l[1] = 1;  // from an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }
  XFlush(display);
}

bool onEveryWorkspace(const QWidget& window) {
  Display* display = x11Display();
  if (!display || !window.internalWinId()) return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
  const bool read = XGetWindowProperty(display, static_cast<::Window>(window.internalWinId()), desktop, 0, 1, False,
                                       XA_CARDINAL, &type, &format, &count, &after, &data) == Success;
  const bool every = read && data && format == 32 && count == 1 &&
                     (*reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFF) == everyWorkspace;
  if (data) XFree(data);
  return every;
}

}  // namespace tamsel::platform::ui
