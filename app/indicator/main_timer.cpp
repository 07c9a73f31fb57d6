#include "app/indicator/main_timer.h"

namespace tamsel::app::indicator {

MainTimer::MainTimer(platform::Clock& clock, platform::MainQueue& queue) : clock_(clock), queue_(queue) {}

void MainTimer::start(platform::Clock::Duration after, std::function<void()> work) {
  cancel();
  state_->pending = true;
  state_->work = std::move(work);
  const std::uint64_t run = state_->run;
  std::weak_ptr<State> weak = state_;
  platform::MainQueue& queue = queue_;
  clock_.wakeAt(clock_.now() + after, [weak, run, &queue] {
    queue.async([weak, run] {
      auto state = weak.lock();
      if (!state || !state->pending || state->run != run) return;
      state->pending = false;
      auto work = std::move(state->work);
      state->work = nullptr;
      work();
    });
  });
}

void MainTimer::cancel() {
  ++state_->run;
  state_->pending = false;
  state_->work = nullptr;
}

}  // namespace tamsel::app::indicator
