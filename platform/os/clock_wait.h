#pragma once
// A condition-variable wait whose deadline is on a platform::Clock, so that a ManualClock's
// advance ends it as the passing of real time would.
#include <condition_variable>
#include <stop_token>

#include "platform/os/clock.h"

namespace tamsel::platform {

// Waits on `changed` until `ready()` holds or `clock` reaches `deadline`; returns ready(). The
// clock's wake-up interrupts the wait through a stop token, which stays harmless when it comes
// after the wait has returned (a condition_variable_any is what can wait on one).
template <class Lock, class Predicate>
bool waitUntil(std::condition_variable_any& changed, Lock& lock, Clock& clock, Clock::Instant deadline,
               Predicate ready) {
  if (ready()) return true;
  std::stop_source expiry;
  clock.wakeAt(deadline, [expiry]() mutable { expiry.request_stop(); });
  return changed.wait(lock, expiry.get_token(), std::move(ready));
}

// As waitUntil, for a wait of `timeout` from now.
template <class Lock, class Predicate>
bool waitFor(std::condition_variable_any& changed, Lock& lock, Clock& clock, Clock::Duration timeout, Predicate ready) {
  return waitUntil(changed, lock, clock, clock.now() + timeout, std::move(ready));
}

}  // namespace tamsel::platform
