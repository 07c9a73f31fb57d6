#pragma once
// MainTimer: at most one pending piece of work, run on the main queue once a delay has passed on a
// clock (a ManualClock in tests). Starting again replaces the pending work; cancel() and the
// timer's end drop it, so a stale wake never runs. Main thread.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/async/main_queue.h"
#include "platform/os/clock.h"

namespace tamsel::app::indicator {

class MainTimer {
 public:
  MainTimer(platform::Clock& clock, platform::MainQueue& queue);
  ~MainTimer() { cancel(); }
  MainTimer(const MainTimer&) = delete;
  MainTimer& operator=(const MainTimer&) = delete;

  void start(platform::Clock::Duration after, std::function<void()> work);
  void cancel();
  bool pending() const { return state_->pending; }

 private:
  struct State {
    std::uint64_t run = 0;
    bool pending = false;
    std::function<void()> work;
  };
  platform::Clock& clock_;
  platform::MainQueue& queue_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tamsel::app::indicator
