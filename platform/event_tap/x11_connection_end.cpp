#include "platform/event_tap/x11_connection_end.h"

#include <mutex>
#include <set>
#include <utility>

#include <X11/Xlib.h>

namespace tamsel::platform::event_tap::x11 {
namespace {

struct Ends {
  std::mutex lock;
  std::function<void(const std::string&)> onEnd;  // under the lock; taken (so run once) at the first end
  std::set<Display*> watched;                     // under the lock
  std::set<Display*> ended;                       // under the lock
  XIOErrorHandler before = nullptr;               // another library's handler (Qt's), for its own connections
};
Ends& ends() {
  static auto* kept = new Ends;  // never torn down: Xlib's threads may report an end during exit
  return *kept;
}

// Xlib calls it without the display's lock, then calls the display's exit handler.
int reportEnd(Display* display) {
  std::function<void(const std::string&)> onEnd;
  {
    std::unique_lock guard(ends().lock);
    if (!ends().watched.contains(display)) {
      // Not ours: what its owner asked for happens to it.
      auto before = ends().before;
      guard.unlock();
      return before != nullptr ? before(display) : 0;
    }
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
  std::call_once(once, [] {
    auto before = XSetIOErrorHandler(reportEnd);
    std::lock_guard guard(ends().lock);
    ends().before = before;
  });
  {
    std::lock_guard guard(ends().lock);
    ends().watched.insert(display);
  }
  XSetIOErrorExitHandler(display, goOn, nullptr);
}

bool connectionEnded(_XDisplay* display) {
  std::lock_guard guard(ends().lock);
  return ends().ended.contains(display);
}

void closeConnection(_XDisplay* display) {
  if (connectionEnded(display)) return;
  // Still watched while it closes: an end met by the close itself comes here too.
  XCloseDisplay(display);
  std::lock_guard guard(ends().lock);
  ends().watched.erase(display);
  ends().ended.erase(display);
}

}  // namespace tamsel::platform::event_tap::x11
