#pragma once
// Task<T>: a unit of asynchronous work spawned on an executor, like `Task { … }` (on the
// main actor or an actor) and `Task.detached { … }` (on the shared pool). A task runs whether or
// not anybody keeps its handle; the handle awaits its value and cancels it.
//
// Cancellation is cooperative: cancel() sets the flag that `isCancelled()` reads inside the task,
// wakes a pending sleep or stream wait at once and runs the task's cancellation handlers. Nothing
// is torn down from outside: the task's own code decides how to end.
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/cancellation.h"

namespace tamsel::platform::async {

namespace detail {

// A task's cancellation state together with its outcome and whoever waits for it. An error that
// nobody read (no value(), no wait()) by the time the last handle goes is reported once, with the
// task's name (taskErrorSink).
template <class T>
class TaskState final : public TaskCore {
 public:
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  explicit TaskState(std::string name) : name_(std::move(name)) {}
  ~TaskState() override {
    if (error_ && !errorRead_) reportUnreadTaskError(name_, error_);
  }

  void finish(std::optional<Stored> value, std::exception_ptr error) {
    std::vector<std::pair<Frame*, std::coroutine_handle<>>> waiters;
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
      error_ = error;
      finished_ = true;
      waiters.swap(waiters_);
    }
    finishedChanged_.notify_all();
    for (auto& [frame, handle] : waiters) resumeOn(frame, handle);
  }
  bool isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  // False when already finished (the caller reads the outcome at once).
  bool addWaiter(Frame* frame, std::coroutine_handle<> handle) {
    std::lock_guard lock(mutex_);
    if (finished_) return false;
    waiters_.emplace_back(frame, handle);
    return true;
  }
  void waitUntilFinished() const {
    std::unique_lock lock(mutex_);
    finishedChanged_.wait(lock, [this] { return finished_; });
  }
  T outcome() const {
    std::lock_guard lock(mutex_);
    errorRead_ = true;
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<T>) return *value_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable finishedChanged_;
  bool finished_ = false;
  std::optional<Stored> value_;
  std::exception_ptr error_;
  mutable bool errorRead_ = false;
  const std::string name_;
  std::vector<std::pair<Frame*, std::coroutine_handle<>>> waiters_;
};

// The outermost frame of a task: started by a post, destroys itself when the body has ended.
struct Root {
  struct promise_type {
    Frame frame{nullptr, Executor::pool()};
    Root get_return_object() { return Root{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }  // the body's exceptions are caught below
  };
  std::coroutine_handle<promise_type> handle;
};

template <class T>
Root runRoot(std::shared_ptr<TaskState<T>> state, Async<T> body) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      state->finish(std::monostate{}, nullptr);
    } else {
      state->finish(co_await std::move(body), nullptr);
    }
  } catch (...) {
    state->finish(std::nullopt, std::current_exception());
  }
}

template <class F>
auto keepCallable(F callable) -> std::invoke_result_t<F&> {
  co_return co_await callable();  // `callable` lives in this frame, so its captures outlive its body
}

}  // namespace detail

template <class T = void>
class Task {
 public:
  void cancel() const { state_->cancel(); }
  bool isCancelled() const { return state_->isCancelled(); }
  bool isFinished() const { return state_->isFinished(); }

  // Awaits the task's value (rethrows what its body threw); the awaiter resumes on its own
  // executor. Awaiting is not cancelled with the awaiting task, like `task.value`.
  auto value() const {
    struct Awaiter {
      std::shared_ptr<detail::TaskState<T>> state;
      bool await_ready() const { return state->isFinished(); }
      bool await_suspend(std::coroutine_handle<> handle) {
        return state->addWaiter(&detail::requireFrame("a task's value is awaited inside a task"), handle);
      }
      T await_resume() const { return state->outcome(); }
    };
    return Awaiter{state_};
  }
  // Blocks the calling thread until the task has ended, then gives its value: for a program's
  // main() and tests, never on the executor the task runs on.
  T wait() const {
    state_->waitUntilFinished();
    return state_->outcome();
  }

  // Starts `body` on `executor`; it begins after the caller's current work. The task's name (in the
  // report of an error nobody read) is where it was spawned.
  static Task spawn(Executor executor, Async<T> body, std::source_location where = std::source_location::current()) {
    auto state = std::make_shared<detail::TaskState<T>>(detail::taskName(where));
    detail::Root root = detail::runRoot<T>(state, std::move(body));
    root.handle.promise().frame = detail::Frame{state, executor};
    detail::resumeOn(&root.handle.promise().frame, root.handle);
    return Task(std::move(state));
  }

 private:
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts a task on `executor` (an actor's, the main actor's, or the pool) from an Async or from a
// callable returning one; a callable (a lambda with captures) is kept alive until the task ends.
template <class T>
Task<T> spawn(Executor executor, Async<T> body, std::source_location where = std::source_location::current()) {
  return Task<T>::spawn(std::move(executor), std::move(body), where);
}
template <class F>
  requires std::is_invocable_v<F&>
auto spawn(Executor executor, F callable, std::source_location where = std::source_location::current()) {
  return spawn(std::move(executor), detail::keepCallable(std::move(callable)), where);
}
// A task on the shared pool, tied to no actor.
template <class Body>
auto detached(Body body, std::source_location where = std::source_location::current()) {
  return spawn(Executor::pool(), std::move(body), where);
}

}  // namespace tamsel::platform::async
