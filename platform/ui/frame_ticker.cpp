#include "platform/ui/frame_ticker.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/base/check.h"

namespace tamsel::platform::ui {

// Shared with the wakes armed on the clock: each names the run it belongs to, so that a wake of a
// stopped (or restarted) run does nothing.
struct FrameTicker::State {
  State(Clock& clock, MainQueue& queue, Clock::Duration interval) : clock(clock), queue(queue), interval(interval) {}
  Clock& clock;
  MainQueue& queue;
  Clock::Duration interval;
  std::uint64_t run = 0;
  bool running = false;
  std::function<void()> tick;
};

FrameTicker::FrameTicker(Clock& clock, MainQueue& queue, Clock::Duration interval)
    : interval_(interval), state_(std::make_shared<State>(clock, queue, interval)) {
  TAMSEL_CHECK(interval > Clock::Duration::zero());
}

FrameTicker::~FrameTicker() { stop(); }

Clock::Duration FrameTicker::screenInterval() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double hertz = screen != nullptr ? screen->refreshRate() : 0.0;
  return Clock::durationOf(1.0 / (hertz >= 1.0 ? hertz : 60.0));
}

void FrameTicker::start(std::function<void()> tick) {
  if (state_->running) return;
  state_->running = true;
  ++state_->run;
  state_->tick = std::move(tick);
  arm(state_, state_->clock.now() + interval_);
}

void FrameTicker::stop() {
  state_->running = false;
  ++state_->run;
  state_->tick = nullptr;
}

bool FrameTicker::running() const { return state_->running; }

void FrameTicker::arm(const std::shared_ptr<State>& state, Clock::Instant deadline) {
  // The wakes hold the state weakly: a ticker gone or stopped leaves them nothing to do. The clock and
  // the queue outlive every ticker on them.
  std::weak_ptr<State> weak = state;
  const std::uint64_t run = state->run;
  MainQueue& queue = state->queue;
  state->clock.wakeAt(deadline, [weak, run, deadline, &queue] {
    queue.async([weak, run, deadline] {
      auto state = weak.lock();
      if (!state || !state->running || state->run != run) return;
      auto tick = state->tick;  // the tick may stop the ticker
      tick();
      if (!state->running || state->run != run) return;
      Clock::Instant next = deadline + state->interval;
      const Clock::Instant now = state->clock.now();
      while (next <= now) next += state->interval;
      arm(state, next);
    });
  });
}

}  // namespace tamsel::platform::ui
