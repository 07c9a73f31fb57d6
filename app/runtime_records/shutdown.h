#pragma once
// The two building blocks of a bounded shutdown, used by the runtime's stop and the coordinator's:
// ShutdownClock writes one timing line per step of a shutdown scope, and Shutdown::wait races one
// step against a time limit.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/async/async.h"
#include "platform/async/main_actor.h"
#include "platform/os/clock.h"

namespace tamsel::app {

class ShutdownClock {
 public:
  // Where the lines go: the text log with the prefix "APP" in the program (textLog()).
  using LineWriter = std::function<void(std::string_view line)>;
  static LineWriter textLog();

  // `clock` is the continuous clock in the program; began and last are now.
  ShutdownClock(std::string scope, platform::Clock& clock, LineWriter write);

  // "SHUTDOWN: <scope> <name> <ms> ms", plus " (gave up at its limit)" when the step did not finish;
  // the milliseconds are since the previous step (or the start). Moves `last` to now.
  void step(std::string_view name, bool finished);
  // "SHUTDOWN: <scope> done in <ms> ms", since the start.
  void done() const;

  // Whole milliseconds, the remainder dropped.
  static long long wholeMilliseconds(platform::Clock::Duration elapsed);

 private:
  std::string scope_;
  platform::Clock& clock_;
  LineWriter write_;
  platform::Clock::Instant began_;
  platform::Clock::Instant last_;
};

namespace Shutdown {
// Runs `step` and a sleep until `limit` after the call on `clock` as two main-actor tasks; true when
// the step ended first, false when the limit passed first (a cancelled sleep counts as passed). A step
// that ends first cancels the limit's sleep, which has nothing left to answer; the step is never
// cancelled: one that loses runs on to its end, and its late answer is ignored.
// Awaited on the main actor; `clock` outlives the limit.
platform::async::Async<bool> wait(platform::async::MainActor& main, platform::Clock& clock,
                                  platform::Clock::Duration limit, std::function<platform::async::Async<void>()> step);
}  // namespace Shutdown

}  // namespace tamsel::app
