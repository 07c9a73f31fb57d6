#include "platform/async/sleep.h"

#include <mutex>

namespace tamsel::platform::async {

// The frame resumes once: on the first of its wake-ups (the deadline, a cancellation), but never
// before await_suspend has finished with the clock (a wake-up during arming is kept until then),
// so that a clock that goes with the task's end is never touched afterwards.
struct SleepAwaiter::Wait {
  Wait(detail::Frame* frame, std::coroutine_handle<> handle) : frame(frame), handle(handle) {}

  void wake(bool byCancellation) {
    {
      std::lock_guard lock(mutex);
      if (woken) return;
      woken = true;
      cancelled = byCancellation;
      if (!armed) return;  // the arming thread resumes
    }
    detail::resumeOn(frame, handle);
  }
  bool cancelledWhileArming() {
    std::lock_guard lock(mutex);
    return woken;
  }
  void finishArming() {
    {
      std::lock_guard lock(mutex);
      armed = true;
      if (!woken) return;
    }
    detail::resumeOn(frame, handle);
  }

  detail::Frame* frame;
  std::coroutine_handle<> handle;
  std::uint64_t cancellationId = 0;  // written under the task's lock, see addCancellationHandler
  std::mutex mutex;
  bool armed = false;
  bool woken = false;
  bool cancelled = false;
};

bool SleepAwaiter::await_ready() const {
  return detail::requireFrame("sleep is awaited inside a task").task->isCancelled();
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle) {
  detail::Frame* frame = detail::currentFrame();
  wait_ = std::make_shared<Wait>(frame, handle);
  auto wait = wait_;
  frame->task->addCancellationHandler([wait] { wait->wake(true); }, &wait->cancellationId);
  if (!wait->cancelledWhileArming()) clock_.wakeAt(deadline_, [wait] { wait->wake(false); });
  wait->finishArming();  // from here on the frame may run, or be gone: nothing else is touched
}

std::expected<void, CancellationError> SleepAwaiter::await_resume() {
  if (wait_ == nullptr) return std::unexpected(CancellationError{});  // cancelled before it slept
  wait_->frame->task->removeCancellationHandler(wait_->cancellationId);
  if (wait_->cancelled) return std::unexpected(CancellationError{});
  return {};
}

}  // namespace tamsel::platform::async
