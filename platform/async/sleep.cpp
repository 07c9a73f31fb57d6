#include "platform/async/sleep.h"

namespace tamsel::platform::async {

struct SleepAwaiter::Wait {
  Wait(detail::Frame* frame, std::coroutine_handle<> handle) : resume(frame, handle) {}
  detail::OneShotResume resume;
  std::atomic<bool> cancelled = false;
};

bool SleepAwaiter::await_ready() const {
  return detail::requireFrame("sleep is awaited inside a task").task->isCancelled();
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle) {
  detail::Frame* frame = detail::currentFrame();
  wait_ = std::make_shared<Wait>(frame, handle);
  // Locals: once the first wake-up may have fired, this awaiter (in the frame) is not touched again.
  auto wait = wait_;
  Clock& clock = clock_;
  const Clock::Instant deadline = deadline_;
  frame->task->addCancellationHandler(
      [wait] {
        if (!wait->resume.claim()) return;
        wait->cancelled.store(true, std::memory_order_relaxed);
        wait->resume.resume();
      },
      &wait->resume.cancellationId);
  clock.wakeAt(deadline, [wait] { wait->resume.fire(); });
}

std::expected<void, CancellationError> SleepAwaiter::await_resume() {
  if (wait_ == nullptr) return std::unexpected(CancellationError{});  // cancelled before it slept
  wait_->resume.frame()->task->removeCancellationHandler(wait_->resume.cancellationId);
  if (wait_->cancelled.load(std::memory_order_relaxed)) return std::unexpected(CancellationError{});
  return {};
}

}  // namespace tamsel::platform::async
