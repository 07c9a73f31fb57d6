#include "platform/ui/activation_token.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <QGuiApplication>
#include <QWidget>

#include <QtGui/qguiapplication_platform.h>
// Xlib last: its macros (None, Bool, Status) would break Qt's headers.
#include <X11/Xlib.h>

namespace tamsel::platform::ui {

namespace {

std::string& kept() {
  static std::string token;
  return token;
}

bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

Display* activationDisplay() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

// The startup-notification message: 20 bytes to a client message, the first of type
// _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO, the text's terminating zero included.
void sendStartupMessage(Display* display, ::Window from, const std::string& text) {
  const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
  const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
  const std::string whole = text + '\0';
  for (std::size_t at = 0; at < whole.size(); at += 20) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = from;
    event.xclient.message_type = at == 0 ? begin : more;
    event.xclient.format = 8;
    const std::size_t length = std::min<std::size_t>(20, whole.size() - at);
    for (std::size_t i = 0; i < length; ++i) event.xclient.data.b[i] = whole[at + i];
    XSendEvent(display, DefaultRootWindow(display), False, PropertyChangeMask, &event);
  }
}

// The ID as a quoted value of the message ("\" and "\\" escaped).
std::string quoted(const std::string& id) {
  std::string text = "\"";
  for (char c : id) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return text + '"';
}

}  // namespace

void setNextActivationToken(std::string token) { kept() = std::move(token); }

std::optional<unsigned long> startupTime(std::string_view id) {
  const auto at = id.rfind("_TIME");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = id.substr(at + 5);
  unsigned long time = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return time;
}

void prepareActivation(QWidget& window) {
  const std::string& token = kept();
  if (token.empty()) return;
  if (onWayland()) {
    qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
    return;
  }
  Display* display = activationDisplay();
  if (display == nullptr) return;
  const auto id = static_cast<::Window>(window.winId());
  XChangeProperty(display, id, XInternAtom(display, "_NET_STARTUP_ID", False), XInternAtom(display, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(token.data()), static_cast<int>(token.size()));
  XFlush(display);
}

void completeActivation(QWidget& window) {
  const std::string token = std::exchange(kept(), {});
  if (token.empty() || onWayland()) return;  // Qt's activation request took it
  Display* display = activationDisplay();
  if (display == nullptr) return;
  const auto id = static_cast<::Window>(window.winId());
  if (const auto time = startupTime(token)) {
    // Qt asked at its own last event's time, which a window manager that prevents focus stealing
    // may find older than the user's last click elsewhere; the launch's time is the user's own.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // from an application
    event.xclient.data.l[1] = static_cast<long>(*time);
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }
  // The launcher's busy cursor and taskbar entry end: the launch is done.
  sendStartupMessage(display, id, "remove: ID=" + quoted(token));
  XFlush(display);
}

}  // namespace tamsel::platform::ui
