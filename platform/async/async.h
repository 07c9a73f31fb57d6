#pragma once
// Async<T>: an `async` function. A lazy coroutine that runs when awaited,
// inside the awaiting task (same cancellation), starting on the awaiter's executor; a frame that
// moved to another executor (an actor's `enter()`) hands its result back on the awaiter's executor.
//
//   Async<int> count(Session& session) { co_await session.enter(); co_return session.size(); }
//   int n = co_await count(session);
//
// Arguments are copied into the frame: pass values, or references that outlive the await.
#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/base/check.h"
#include "platform/async/task_core.h"

namespace tamsel::platform::async {

namespace detail {

// A coroutine's outcome: a value (none for void) or an exception, taken once by the awaiter.
template <class T>
class Outcome {
 public:
  void return_value(T value) { value_.emplace(std::move(value)); }
  void unhandled_exception() { error_ = std::current_exception(); }
  T take() {
    if (error_) std::rethrow_exception(error_);
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
  std::exception_ptr error_;
};

template <>
class Outcome<void> {
 public:
  void return_void() {}
  void unhandled_exception() { error_ = std::current_exception(); }
  void take() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::exception_ptr error_;
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Async {
 public:
  struct promise_type : detail::Outcome<T> {
    detail::Frame frame{nullptr, Executor::pool()};
    std::coroutine_handle<> parent;
    detail::Frame* parentFrame = nullptr;

    Async get_return_object() { return Async(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() const noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept {
        promise_type& promise = self.promise();
        detail::Frame* parentFrame = promise.parentFrame;
        if (promise.frame.executor == parentFrame->executor) {
          detail::currentFrame() = parentFrame;
          return promise.parent;
        }
        detail::resumeOn(parentFrame, promise.parent);  // the frame may be gone from here on
        return std::noop_coroutine();
      }
      void await_resume() const noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
  };

  Async(Async&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Async& operator=(Async&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Async(const Async&) = delete;
  Async& operator=(const Async&) = delete;
  ~Async() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) {
    TAMSEL_CHECK(handle_ && !handle_.done(), "an Async is awaited once");
    detail::Frame& parentFrame = detail::requireFrame("an Async is awaited only inside a task");
    promise_type& promise = handle_.promise();
    promise.frame = parentFrame;
    promise.parent = awaiter;
    promise.parentFrame = &parentFrame;
    detail::currentFrame() = &promise.frame;
    return handle_;
  }
  T await_resume() { return handle_.promise().take(); }

 private:
  explicit Async(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

// Moves the awaiting frame onto `executor` (an actor's or the main actor's); it stays there until
// it ends, and its awaiter is resumed back on its own executor. Awaiting the executor already
// current does nothing.
class Hop {
 public:
  explicit Hop(Executor executor) : executor_(std::move(executor)) {}
  bool await_ready() const { return detail::requireFrame("enter() is awaited only inside a task").executor == executor_; }
  void await_suspend(std::coroutine_handle<> handle) {
    detail::Frame* frame = detail::currentFrame();
    frame->executor = executor_;
    detail::resumeOn(frame, handle);
  }
  void await_resume() const noexcept {}

 private:
  Executor executor_;
};

}  // namespace tamsel::platform::async
