#pragma once
// Locked<T>: one value behind its own mutex, read and written whole from any thread (state cells
// that several threads share, a session's holders).
#include <mutex>
#include <utility>

namespace tamsel::platform {

template <class T>
class Locked {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Takes the value out, leaving a fresh one.
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace tamsel::platform
