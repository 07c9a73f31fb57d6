#pragma once
// Cooperative cancellation of the current task: cancelling sets a flag that the task's code reads,
// wakes a pending sleep or stream wait at once, and runs the task's cancellation handlers.
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/async/async.h"

namespace tamsel::platform::async {

// What a cancelled wait reports in place of its value.
struct CancellationError {
  std::string description() const { return "cancelled"; }
};

// True when the task running this code has been cancelled (false outside a task).
inline bool isCancelled() {
  const detail::Frame* frame = detail::currentFrame();
  return frame != nullptr && frame->task->isCancelled();
}

// Runs `operation` in the current task with `onCancel` registered: `onCancel` runs exactly once if
// the task is cancelled while `operation` runs, on the cancelling thread, or at once (before
// `operation` starts) when the task is already cancelled. It must be quick and must not wait for
// the task (it typically cancels a transfer, which then makes `operation` end).
template <class T>
Async<T> withCancellationHandler(Async<T> operation, std::function<void()> onCancel) {
  detail::TaskCore& task = *detail::requireFrame("withCancellationHandler runs inside a task").task;
  std::uint64_t id = 0;
  task.addCancellationHandler(std::move(onCancel), &id);
  struct Unregister {
    detail::TaskCore& task;
    std::uint64_t id;
    ~Unregister() { task.removeCancellationHandler(id); }
  } unregister{task, id};
  if constexpr (std::is_void_v<T>) {
    co_await std::move(operation);
  } else {
    co_return co_await std::move(operation);
  }
}

}  // namespace tamsel::platform::async
