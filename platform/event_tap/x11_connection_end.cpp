#include "platform/event_tap/x11_connection_end.h"

#include <mutex>
#include <set>

#include <X11/Xlib.h>

namespace tamsel::platform::event_tap::x11 {
namespace {

struct Ends {
  std::mutex lock;
  std::function<void(const std::string&)> onEnd;  // under the lock; taken (so run once) at the first end
  std::set<Display*> ended;                       // under the lock
};
Ends& ends() {
  static auto* kept = new Ends;  // never torn down: Xlib's threads may report an end during exit
  return *kept;
}

// Xlib calls it without the display's lock, then calls the display's exit handler.
int reportEnd(Display* display) {
  std::function<void(const std::string&)> onEnd;
  {
    std::lock_guard guard(ends().lock);
    ends().ended.insert(display);
    onEnd = std::exchange(ends().onEnd, nullptr);
  }
  if (onEnd) onEnd(DisplayString(display));
  return 0;
}

// Returning (instead of exit()) leaves the display marked broken: Xlib's calls on it return at once.
void goOn(Display*, void*) {}

}  // namespace

void setConnectionEndHandler(std::function<void(const std::string& display)> onEnd) {
  std::lock_guard guard(ends().lock);
  ends().onEnd = std::move(onEnd);
}

void watchConnectionEnd(_XDisplay* display) {
  static std::once_flag once;
  std::call_once(once, [] { XSetIOErrorHandler(reportEnd); });
  XSetIOErrorExitHandler(display, goOn, nullptr);
}

bool connectionEnded(_XDisplay* display) {
  std::lock_guard guard(ends().lock);
  return ends().ended.contains(display);
}

void closeConnection(_XDisplay* display) {
  if (!connectionEnded(display)) XCloseDisplay(display);
}

}  // namespace tamsel::platform::event_tap::x11
