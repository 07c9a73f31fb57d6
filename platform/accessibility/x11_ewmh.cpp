#include "platform/accessibility/x11_ewmh.h"

#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tamsel::platform::accessibility {

namespace {

Display* dpy(void* display) { return static_cast<Display*>(display); }

// The 32-bit items (windows, cardinals) of a root or window property.
std::vector<unsigned long> cardinals(Display* display, Window window, const char* name, Atom type) {
  Atom property = XInternAtom(display, name, True);
  if (property == None) return {};
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format, &count, &after, &data) !=
          Success ||
      data == nullptr) {
    return {};
  }
  std::vector<unsigned long> items;
  if (format == 32) {
    auto* values = reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
    items.assign(values, values + count);
  }
  XFree(data);
  return items;
}

}  // namespace

std::unique_ptr<X11Ewmh> X11Ewmh::open(const std::string& display) {
  XInitThreads();  // before the first connection; the event tap may open more on other threads
  Display* opened = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (opened == nullptr) return nullptr;
  return std::unique_ptr<X11Ewmh>(new X11Ewmh(opened));
}

X11Ewmh::~X11Ewmh() { XCloseDisplay(dpy(display_)); }

std::optional<std::uint64_t> X11Ewmh::activeWindow() const {
  std::lock_guard guard(lock_);
  auto items = cardinals(dpy(display_), DefaultRootWindow(dpy(display_)), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (items.empty() || items[0] == 0) return std::nullopt;
  return items[0];
}

std::optional<std::int32_t> X11Ewmh::windowPid(std::uint64_t window) const {
  std::lock_guard guard(lock_);
  auto items = cardinals(dpy(display_), static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL);
  if (items.empty() || items[0] == 0) return std::nullopt;
  return static_cast<std::int32_t>(items[0]);
}

std::optional<std::int32_t> X11Ewmh::frontmostPid() const {
  auto window = activeWindow();
  if (!window) return std::nullopt;
  return windowPid(*window);
}

bool X11Ewmh::activate(std::int32_t pid) {
  std::optional<Window> target;
  {
    std::lock_guard guard(lock_);
    Display* display = dpy(display_);
    for (auto window : cardinals(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
      auto pids = cardinals(display, static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL);
      if (!pids.empty() && static_cast<std::int32_t>(pids[0]) == pid) {
        target = static_cast<Window>(window);
        break;
      }
    }
    if (!target) return false;
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = *target;
    message.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2;  // from a pager: the window manager obeys it
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XFlush(display);
  }
  return true;
}

}  // namespace tamsel::platform::accessibility
