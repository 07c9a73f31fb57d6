#pragma once
// The monotonic clock behind every timeout, stall and duration. Anything that waits takes a Clock,
// so that tests advance a ManualClock instead of sleeping.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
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
  // Calls `wake` once, on some thread, when now() has reached `deadline` (delayed tasks are built on
  // it). `wake` must be quick: it hands work on, typically to a queue.
  virtual void wakeAt(Instant deadline, std::function<void()> wake) = 0;

  // A timeout given in seconds, as the clock counts it.
  static Duration durationOf(double seconds) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
  }

  // The process-wide monotonic clock (CLOCK_MONOTONIC: stops while the machine sleeps).
  static Clock& monotonic();
  // The continuous clock (CLOCK_BOOTTIME: keeps counting while the machine sleeps). Its timers are
  // the monotonic clock's with the remaining time carried over, so a sleep of the machine is not
  // counted towards a wait that is under way.
  static Clock& continuous();
  // Raw uptime (CLOCK_MONOTONIC_RAW: not slewed by time synchronisation).
  static Clock& rawUptime();
};

// A clock that moves only when told to; safe to read from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start = Instant{}) : now_(start) {}
  Instant now() const override;
  // A deadline already reached wakes at once, on the caller's thread.
  void wakeAt(Instant deadline, std::function<void()> wake) override;
  // Moves the clock forward by `step` (a negative step is a caller error) and, on the caller's
  // thread, wakes what has come due, earliest deadline first.
  void advance(Duration step);
  // How many wakes wait for a later time.
  std::size_t pendingWakes() const;

 private:
  mutable std::mutex mutex_;
  Instant now_;
  std::multimap<Instant, std::function<void()>> wakes_;
};

}  // namespace tamsel::platform
