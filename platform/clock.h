#pragma once
// The monotonic clock behind every timeout, stall and duration. Anything that waits takes a Clock,
// so that tests advance a ManualClock instead of sleeping.
#include <chrono>
#include <mutex>

namespace tamsel::platform {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  // A point on the clock's own time line: nanoseconds since an arbitrary fixed origin.
  using Instant = std::chrono::time_point<Clock, Duration>;

  virtual ~Clock() = default;
  // Never goes backwards.
  virtual Instant now() const = 0;

  // The process-wide monotonic clock (CLOCK_MONOTONIC: stops while the machine sleeps).
  static Clock& monotonic();
  // Raw uptime (CLOCK_MONOTONIC_RAW: not slewed by time synchronisation).
  static Clock& rawUptime();
};

// A clock that moves only when told to; safe to read from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start = Instant{}) : now_(start) {}
  Instant now() const override;
  // Moves the clock forward by `step` (a negative step is a caller error).
  void advance(Duration step);

 private:
  mutable std::mutex mutex_;
  Instant now_;
};

}  // namespace tamsel::platform
