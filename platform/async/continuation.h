#pragma once
// One-shot continuations: a task suspends with withCheckedContinuation(body), `body` hands the
// continuation to whoever will answer (a callback, a reply handler, a waiter list), and resume()
// wakes the task on its own executor, from any thread. Resuming twice is a caller error (the
// program stops); isPending() tells whether it is still waiting, e.g. before a one-shot reply.
// The continuation does not react to cancellation: whoever holds it decides when to answer.
#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/check.h"
#include "platform/async/task_core.h"

namespace tamsel::platform::async {

template <class T>
class CheckedContinuation {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  struct State {
    explicit State(detail::Frame* frame, std::coroutine_handle<> handle) : frame(frame), handle(handle) {}
    std::mutex mutex;
    bool resumed = false;
    bool armed = false;  // set once await_suspend is done with the frame
    std::optional<Stored> value;
    detail::Frame* frame;
    std::coroutine_handle<> handle;
  };

  explicit CheckedContinuation(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void resume(Stored value)
    requires(!std::is_void_v<T>)
  {
    deliver(std::move(value));
  }
  void resume()
    requires std::is_void_v<T>
  {
    deliver(std::monostate{});
  }
  bool isPending() const {
    std::lock_guard lock(state_->mutex);
    return !state_->resumed;
  }

 private:
  void deliver(Stored value) {
    {
      std::lock_guard lock(state_->mutex);
      TAMSEL_CHECK(!state_->resumed, "a continuation is resumed at most once");
      state_->resumed = true;
      state_->value.emplace(std::move(value));
      if (!state_->armed) return;  // the awaiting thread goes on without suspending
    }
    detail::resumeOn(state_->frame, state_->handle);
  }
  std::shared_ptr<State> state_;
};

template <class T, class Body>
class ContinuationAwaiter {
 public:
  explicit ContinuationAwaiter(Body body) : body_(std::move(body)) {}
  bool await_ready() const noexcept { return false; }
  // The frame is never resumed while this runs: a resume that comes during the body (from this
  // thread or another) is kept until the body has returned, and then the frame simply goes on.
  // Compiled code may use the frame until await_suspend returns, so a resume from another thread
  // in the middle of the body could run, or destroy, the frame under it.
  bool await_suspend(std::coroutine_handle<> handle) {
    state_ = std::make_shared<typename CheckedContinuation<T>::State>(
        &detail::requireFrame("a continuation is awaited inside a task"), handle);
    auto state = state_;
    Body body = std::move(body_);
    body(CheckedContinuation<T>(state));
    std::lock_guard lock(state->mutex);
    state->armed = true;
    return !state->resumed;  // once true is returned, the frame may run, or be gone, elsewhere
  }
  T await_resume() {
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  Body body_;
  std::shared_ptr<typename CheckedContinuation<T>::State> state_;
};

// Suspends the current task, calls `body(continuation)` at once, and gives the resumed value.
template <class T, class Body>
ContinuationAwaiter<T, Body> withCheckedContinuation(Body body) {
  return ContinuationAwaiter<T, Body>(std::move(body));
}

// Continuations waiting for the same event, resumed together in the order added. Not
// synchronised: it belongs to one actor (or the main actor), which adds and resumes.
template <class T>
class WaiterList {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  void add(CheckedContinuation<T> waiter) { waiters_.push_back(std::move(waiter)); }
  bool empty() const { return waiters_.empty(); }
  std::size_t size() const { return waiters_.size(); }
  void resumeAll(const Stored& value)
    requires(!std::is_void_v<T>)
  {
    for (auto& waiter : take()) waiter.resume(value);
  }
  void resumeAll()
    requires std::is_void_v<T>
  {
    for (auto& waiter : take()) waiter.resume();
  }

 private:
  // Taken first, so that a waiter added while the others resume waits for the next event.
  std::vector<CheckedContinuation<T>> take() { return std::exchange(waiters_, {}); }
  std::vector<CheckedContinuation<T>> waiters_;
};

}  // namespace tamsel::platform::async
