#pragma once
// Suspends the current task for a while on a clock: `co_await sleep(33ms, clock)`. A cancelled
// task's sleep ends at once with CancellationError ("if the sleep is cancelled, end"); a task
// already cancelled does not sleep at all. The real clocks' timers are exact kernel timers (no
// coalescing: "no tolerance"); a ManualClock wakes the sleep when a test advances it.
#include <coroutine>
#include <expected>
#include <memory>

#include "platform/async/cancellation.h"
#include "platform/async/task_core.h"
#include "platform/os/clock.h"

namespace tamsel::platform::async {

class SleepAwaiter {
 public:
  SleepAwaiter(Clock& clock, Clock::Instant deadline) : clock_(clock), deadline_(deadline) {}
  bool await_ready() const;
  void await_suspend(std::coroutine_handle<> handle);
  std::expected<void, CancellationError> await_resume();

 private:
  struct Wait;
  Clock& clock_;
  Clock::Instant deadline_;
  std::shared_ptr<Wait> wait_;
};

// Until `duration` has passed on `clock`.
inline SleepAwaiter sleep(Clock::Duration duration, Clock& clock) { return SleepAwaiter(clock, clock.now() + duration); }
// Until `clock` has reached `deadline`.
inline SleepAwaiter sleepUntil(Clock::Instant deadline, Clock& clock) { return SleepAwaiter(clock, deadline); }

}  // namespace tamsel::platform::async
