#include "platform/clock.h"

#include <cassert>
#include <ctime>

namespace tamsel::platform {
namespace {

class PosixClock final : public Clock {
 public:
  explicit PosixClock(clockid_t id) : id_(id) {}
  Instant now() const override {
    timespec ts{};
    clock_gettime(id_, &ts);
    return Instant{std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)};
  }

 private:
  clockid_t id_;
};

}  // namespace

Clock& Clock::monotonic() {
  static PosixClock clock(CLOCK_MONOTONIC);
  return clock;
}

Clock& Clock::rawUptime() {
  static PosixClock clock(CLOCK_MONOTONIC_RAW);
  return clock;
}

Clock::Instant ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::advance(Duration step) {
  assert(step >= Duration::zero());
  std::lock_guard lock(mutex_);
  now_ += step;
}

}  // namespace tamsel::platform
