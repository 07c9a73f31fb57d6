#pragma once
// UiApplication: the Qt event loop as the program's main loop. It attaches a MainLoopDriver to the
// main actor's queue, so that work posted from any thread (a task resuming, a notification
// delivered) runs on the GUI thread between Qt's own events; quit() ends the loop, and from then on
// nothing queued on the main actor runs (a task suspended at that moment stays suspended). Quitting
// closes no window: the windows stay as they are for the process's end.
// Qt stays out of this header: users that only run the loop need no Qt include path of their own.
#include <memory>

#include "platform/async/main_actor.h"

class QApplication;

namespace tamsel::platform::ui {

class UiApplication {
 public:
  // Attaches to `actor`'s queue; the process's QApplication is made on first use (ensureQt).
  explicit UiApplication(async::MainActor& actor);
  // Detaches the driver; the QApplication lives on to the end of the process.
  ~UiApplication();
  UiApplication(const UiApplication&) = delete;
  UiApplication& operator=(const UiApplication&) = delete;

  // The process's one QApplication, made at the first call (its arguments: the program name only;
  // offscreen when no platform is named and no display is there).
  // Tests and programs both come through here, so a test can build views before any loop runs.
  static QApplication& ensureQt();

  // Runs Qt's loop until quit(); returns its exit code. Call on the GUI thread (the main thread).
  int run();
  // From any thread: ends run() soon, the windows left open; the main actor runs nothing more once
  // this is called.
  void quit();
  bool quitting() const;

 private:
  struct Driver;
  std::unique_ptr<Driver> driver_;
};

}  // namespace tamsel::platform::ui
