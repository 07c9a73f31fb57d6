#include "platform/accessibility/x11_ewmh.h"

#include <algorithm>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/accessibility/x11_resources.h"
#include "platform/event_tap/x11_connection_end.h"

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

sim::Rect rootRect(Display* display) {
  return {0, 0, static_cast<double>(DisplayWidth(display, DefaultScreen(display))),
          static_cast<double>(DisplayHeight(display, DefaultScreen(display)))};
}

std::vector<X11Ewmh::Monitor> readMonitors(Display* display, bool randrMonitors) {
  std::vector<X11Ewmh::Monitor> result;
  int count = 0;
  XRRMonitorInfo* monitors = randrMonitors ? XRRGetMonitors(display, DefaultRootWindow(display), True, &count) : nullptr;
  for (int i = 0; monitors != nullptr && i < count; ++i) {
    const auto& monitor = monitors[i];
    if (monitor.width <= 0 || monitor.height <= 0) continue;
    std::string name;
    if (char* atom = monitor.name != None ? XGetAtomName(display, monitor.name) : nullptr; atom != nullptr) {
      name = atom;
      XFree(atom);
    }
    result.push_back({std::move(name),
                      {static_cast<double>(monitor.x), static_cast<double>(monitor.y),
                       static_cast<double>(monitor.width), static_cast<double>(monitor.height)},
                      monitor.primary != 0});
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  if (result.empty()) return {{"Screen 1", rootRect(display), true}};
  std::stable_partition(result.begin(), result.end(), [](const X11Ewmh::Monitor& m) { return m.primary; });
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (result[i].name.empty()) result[i].name = "Screen " + std::to_string(i + 1);
  }
  return result;
}

std::string readResources(Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  // The property itself (XResourceManagerString keeps the value of the connection's start); 1 MiB at most.
  if (XGetWindowProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, 0, 262144, False, XA_STRING, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 8) text.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return text;
}

std::optional<sim::Rect> readWorkArea(Display* display) {
  Window root = DefaultRootWindow(display);
  auto areas = cardinals(display, root, "_NET_WORKAREA", XA_CARDINAL);
  auto current = cardinals(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  std::size_t desktop = current.empty() ? 0 : current.front();
  if ((desktop + 1) * 4 > areas.size()) desktop = 0;
  if (areas.size() < 4) return std::nullopt;
  const auto* area = &areas[desktop * 4];
  return sim::Rect{static_cast<double>(static_cast<long>(area[0])), static_cast<double>(static_cast<long>(area[1])),
                   static_cast<double>(area[2]), static_cast<double>(area[3])};
}

}  // namespace

std::unique_lock<std::mutex> X11Ewmh::hold() const {
  std::unique_lock guard(lock_);
  takeEvents();
  return guard;
}

void X11Ewmh::watch() const {
  if (kept_.watching) return;
  kept_.watching = true;
  Display* display = dpy(display_);
  const Window root = DefaultRootWindow(display);
  // Selected before the first read, so that no change after it goes unseen. The root's configure
  // notice is what RandR sends when a client sets or deletes a monitor.
  XSelectInput(display, root, PropertyChangeMask | StructureNotifyMask);
  kept_.workAreaAtom = XInternAtom(display, "_NET_WORKAREA", False);
  kept_.currentDesktopAtom = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
  int event = 0, error = 0, major = 0, minor = 0;
  if (XRRQueryExtension(display, &event, &error) && XRRQueryVersion(display, &major, &minor)) {
    kept_.randrEvents = event;
    kept_.randrMonitors = major > 1 || (major == 1 && minor >= 5);
    XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  }
}

void X11Ewmh::takeEvents() const {
  if (!kept_.watching) return;
  Display* display = dpy(display_);
  // Every call drains the queue, so that the root's frequent property notices never pile up.
  // A broken connection queues nothing more: its end went to the program's handler.
  while (!event_tap::x11::connectionEnded(display) && XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == PropertyNotify) {
      const Atom atom = event.xproperty.atom;
      if (atom == XA_RESOURCE_MANAGER) kept_.scale.reset();
      else if (atom == kept_.workAreaAtom || atom == kept_.currentDesktopAtom) kept_.workArea.reset();
    } else if (event.type == ConfigureNotify ||
               (kept_.randrEvents >= 0 && event.type >= kept_.randrEvents && event.type <= kept_.randrEvents + RRNotify)) {
      XRRUpdateConfiguration(&event);  // Xlib's own idea of the root's size
      kept_.monitors.reset();
    }
  }
}

std::unique_ptr<X11Ewmh> X11Ewmh::open(const std::string& display) {
  XInitThreads();  // before the first connection; the event tap may open more on other threads
  Display* opened = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (opened == nullptr) return nullptr;
  event_tap::x11::watchConnectionEnd(opened);
  return std::unique_ptr<X11Ewmh>(new X11Ewmh(opened));
}

X11Ewmh::~X11Ewmh() { event_tap::x11::closeConnection(dpy(display_)); }

std::optional<std::uint64_t> X11Ewmh::activeWindow() const {
  const auto guard = hold();
  auto items = cardinals(dpy(display_), DefaultRootWindow(dpy(display_)), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (items.empty() || items[0] == 0) return std::nullopt;
  return items[0];
}

std::optional<std::int32_t> X11Ewmh::windowPid(std::uint64_t window) const {
  const auto guard = hold();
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
    const auto guard = hold();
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

std::vector<X11Ewmh::ClientWindow> X11Ewmh::clientWindows() const {
  const auto guard = hold();
  Display* display = dpy(display_);
  Window root = DefaultRootWindow(display);
  auto windows = cardinals(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (windows.empty()) windows = cardinals(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
  std::vector<ClientWindow> result;
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {  // the stacking list runs bottom to top
    auto window = static_cast<Window>(*it);
    ClientWindow client;
    client.window = window;
    auto pids = cardinals(display, window, "_NET_WM_PID", XA_CARDINAL);
    if (!pids.empty()) client.pid = static_cast<std::int32_t>(pids[0]);
    auto types = cardinals(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    if (!types.empty()) {
      const Atom first = static_cast<Atom>(types.front());
      client.normal = first == XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False) ||
                      first == XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    }
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) continue;  // gone meanwhile
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    client.frame = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(attributes.width),
                    static_cast<double>(attributes.height)};
    client.viewable = attributes.map_state == IsViewable;
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      client.title.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    } else if (char* plain = nullptr; XFetchName(display, window, &plain) != 0 && plain != nullptr) {
      client.title = plain;
      XFree(plain);
    }
    result.push_back(std::move(client));
  }
  return result;
}

sim::Rect X11Ewmh::screen() const {
  const auto guard = hold();
  return rootRect(dpy(display_));
}

std::vector<X11Ewmh::Monitor> X11Ewmh::monitors() const {
  const auto guard = hold();
  watch();
  if (!kept_.monitors) kept_.monitors = readMonitors(dpy(display_), kept_.randrMonitors);
  return *kept_.monitors;
}

double X11Ewmh::resourceScale() const {
  const auto guard = hold();
  watch();
  if (!kept_.scale) kept_.scale = accessibility::resourceScale(readResources(dpy(display_)));
  return *kept_.scale;
}

std::optional<sim::Rect> X11Ewmh::workArea() const {
  const auto guard = hold();
  watch();
  if (!kept_.workArea) kept_.workArea = readWorkArea(dpy(display_));
  return *kept_.workArea;
}

sim::Point X11Ewmh::pointer() const {
  const auto guard = hold();
  Display* display = dpy(display_);
  Window rootReturn = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &rootReturn, &child, &rootX, &rootY, &x, &y, &mask);
  return {static_cast<double>(rootX), static_cast<double>(rootY)};
}

}  // namespace tamsel::platform::accessibility
