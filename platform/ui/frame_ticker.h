#pragma once
// FrameTicker: the display link. While started it calls its tick on the main queue once per frame,
// timed on a platform::Clock (a ManualClock in tests, which step it by hand). A frame that is missed
// (the clock jumped, the loop was busy) is skipped, not caught up: one tick per due frame.
#include <functional>
#include <memory>

#include "platform/async/main_queue.h"
#include "platform/os/clock.h"

namespace tamsel::platform::ui {

class FrameTicker {
 public:
  FrameTicker(Clock& clock, MainQueue& queue, Clock::Duration interval);
  // Stops; a wake already armed on the clock finds the ticker gone and does nothing.
  ~FrameTicker();
  FrameTicker(const FrameTicker&) = delete;
  FrameTicker& operator=(const FrameTicker&) = delete;

  // The primary screen's refresh interval (1/60 s where the screen reports none). Needs Qt's application.
  static Clock::Duration screenInterval();

  // Ticks from one interval after now; a second start while running changes nothing.
  void start(std::function<void()> tick);
  // No tick runs after this returns (on the main queue's thread).
  void stop();
  bool running() const;
  Clock::Duration interval() const { return interval_; }

 private:
  struct State;
  static void arm(const std::shared_ptr<State>& state, Clock::Instant deadline);

  Clock::Duration interval_;
  std::shared_ptr<State> state_;
};

}  // namespace tamsel::platform::ui
