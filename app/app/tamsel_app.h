#pragma once
// TamselApp: the application mode of the program. First of all it claims this session's instance
// (running_instance.h): beside a running Tamsel of its folders it hands its launch over and ends
// with status 0, having taken nothing. Then it picks its backends once (the desktop, the
// audio input), builds the runtime singleton and the application state over it, runs the launch
// steps when the main loop first runs, and serves the main loop (Qt's, which runs the main actor)
// until a quit has replied; the termination signals (SIGTERM, SIGINT, SIGHUP) are its quit requests.
// Its windows, the tray item and the menu commands come from app/windows.
//
// Launch steps, in order: the accessibility messaging time-out (0.25 s); the installed input
// method's registration checked off the main thread; the relaunch request observed; the runtime
// started; the tab-caption switch; the "LAUNCH:" line; for a user launch, the open-main-window
// request on the next turn; the URLs of the arguments routed; the other starts' requests let through.
#include <optional>
#include <span>
#include <string>

namespace tamsel::app {

class TamselApp {
 public:
  static constexpr double accessibilityMessagingTimeout = 0.25;

  // The application until it has quit; it ends the process itself, without the static teardown:
  // status 0 after a quit or a hand-over, 1 when a backend cannot be had, 2 for a bad backend setting. Call on the
  // main thread, before any other thread is made.
  [[noreturn]] static int run(std::span<const std::string> arguments);
};

}  // namespace tamsel::app
