#include "platform/os/clock.h"

#include <ctime>
#include <memory>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/os/thread_pool.h"
#include "platform/base/check.h"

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
  // A timer of the shared pool; its steady clock is CLOCK_MONOTONIC, so the remaining time is
  // carried over as a duration.
  void wakeAt(Instant deadline, std::function<void()> wake) override {
    auto timer = std::make_shared<boost::asio::steady_timer>(async::sharedPool());
    timer->expires_after(std::max(deadline - now(), Duration::zero()));
    timer->async_wait([timer, wake = std::move(wake)](const boost::system::error_code&) { wake(); });
  }

 private:
  clockid_t id_;
};

}  // namespace

Clock& Clock::monotonic() {
  static PosixClock clock(CLOCK_MONOTONIC);
  return clock;
}

Clock& Clock::continuous() {
  static PosixClock clock(CLOCK_BOOTTIME);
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

void ManualClock::wakeAt(Instant deadline, std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    if (deadline > now_) {
      wakes_.emplace(deadline, std::move(wake));
      return;
    }
  }
  wake();
}

void ManualClock::advance(Duration step) {
  TAMSEL_CHECK(step >= Duration::zero(), "ManualClock.advance: negative step");
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += step;
    auto end = wakes_.upper_bound(now_);
    for (auto it = wakes_.begin(); it != end; ++it) due.push_back(std::move(it->second));
    wakes_.erase(wakes_.begin(), end);
  }
  for (auto& wake : due) wake();
}

std::size_t ManualClock::pendingWakes() const {
  std::lock_guard lock(mutex_);
  return wakes_.size();
}

}  // namespace tamsel::platform
