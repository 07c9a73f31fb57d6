#pragma once
// Test support: a delivery queue whose closures the test's own thread runs, one at a time.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/session/notification.h"

namespace tamsel::platform::session::testing {

// A delivery queue whose closures the test thread runs.
class Inbox {
 public:
  DeliveryQueue queue() {
    return [this](std::function<void()> work) {
      std::lock_guard guard(lock_);
      work_.push_back(std::move(work));
      arrived_.notify_all();
    };
  }
  // Runs the next closure; false when none comes within a generous bound (a lost one fails).
  bool runNext() {
    std::unique_lock guard(lock_);
    if (!arrived_.wait_for(guard, std::chrono::seconds(30), [this] { return !work_.empty(); })) return false;
    auto work = std::move(work_.front());
    work_.pop_front();
    guard.unlock();
    work();
    return true;
  }
  std::size_t waiting() const {
    std::lock_guard guard(lock_);
    return work_.size();
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> work_;
};

}  // namespace tamsel::platform::session::testing
