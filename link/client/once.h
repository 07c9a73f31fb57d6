#pragma once
// Once: resumes a suspended caller exactly once, with whichever answer comes first (a reply, the
// end of the connection, a timer); later answers are dropped.
#include <mutex>

#include "platform/async/continuation.h"

namespace tamsel::link {

template <class T>
class Once {
 public:
  explicit Once(platform::async::CheckedContinuation<T> continuation) : continuation_(std::move(continuation)) {}
  bool fire(T value) {
    {
      std::lock_guard lock(mutex_);
      if (fired_) return false;
      fired_ = true;
    }
    continuation_.resume(std::move(value));
    return true;
  }

 private:
  std::mutex mutex_;
  bool fired_ = false;
  platform::async::CheckedContinuation<T> continuation_;
};

}  // namespace tamsel::link
