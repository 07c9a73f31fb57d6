#include "platform/media_render/render_synchronizer.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace tamsel::platform {

namespace {

struct PeriodicObserver : std::enable_shared_from_this<PeriodicObserver> {
  PeriodicObserver(Clock& clock, Clock::Duration interval, MainQueue& queue, std::function<void()> tick)
      : clock(clock), interval(interval), queue(queue), tick(std::move(tick)) {}

  // Each wake queues one tick and sets the next wake from now, so a clock that jumps far ahead
  // gives one tick, not one per interval skipped.
  void schedule() {
    std::weak_ptr<PeriodicObserver> weak = weak_from_this();
    clock.wakeAt(clock.now() + interval, [weak] {
      auto observer = weak.lock();
      if (!observer || !observer->active) return;
      observer->queue.async([weak] {
        if (auto held = weak.lock(); held && held->active) held->tick();
      });
      observer->schedule();
    });
  }

  Clock& clock;
  const Clock::Duration interval;
  MainQueue& queue;
  std::function<void()> tick;
  std::atomic<bool> active{true};
};

}  // namespace

RenderSynchronizer::RenderSynchronizer(Clock& clock) : clock_(clock), anchorHost_(clock.now()) {}

double RenderSynchronizer::timeLocked(Clock::Instant now) const {
  if (waiting_) return anchorTime_;
  if (rate_ > 0 && source_) {
    if (const auto played = source_()) {
      const double time = std::max(*played, lastMastered_ ? lastMastered_->first : *played);
      lastMastered_.emplace(time, now);
      return time;
    }
    // The sound ran out (the end of its stream): the clock goes on from where it left the time.
    if (lastMastered_) return lastMastered_->first + std::chrono::duration<double>(now - lastMastered_->second).count() * rate_;
  }
  return anchorTime_ + std::chrono::duration<double>(now - anchorHost_).count() * rate_;
}

float RenderSynchronizer::rate() const {
  std::lock_guard lock(lock_);
  return rate_;
}

void RenderSynchronizer::setRate(float rate) {
  std::lock_guard lock(lock_);
  const auto now = clock_.now();
  anchorTime_ = timeLocked(now);
  anchorHost_ = now;
  rate_ = rate;
  lastMastered_.reset();
}

void RenderSynchronizer::setRate(float rate, double time) {
  std::lock_guard lock(lock_);
  lastMastered_.reset();
  anchorTime_ = time;
  anchorHost_ = clock_.now();
  rate_ = rate;
}

double RenderSynchronizer::currentTime() const {
  std::lock_guard lock(lock_);
  return timeLocked(clock_.now());
}

void RenderSynchronizer::setTimeSource(TimeSource source) {
  std::lock_guard lock(lock_);
  source_ = std::move(source);
}

void RenderSynchronizer::waitForMedia() {
  std::lock_guard lock(lock_);
  lastMastered_.reset();
  const auto now = clock_.now();
  anchorTime_ = timeLocked(now);
  anchorHost_ = now;
  waiting_ = true;
}

void RenderSynchronizer::mediaReady() {
  std::lock_guard lock(lock_);
  if (!waiting_) return;
  waiting_ = false;
  anchorHost_ = clock_.now();
}

bool RenderSynchronizer::waitingForMedia() const {
  std::lock_guard lock(lock_);
  return waiting_;
}

RenderSynchronizer::TimeObserver RenderSynchronizer::addPeriodicTimeObserver(double interval, MainQueue& queue,
                                                                             std::function<void()> tick) {
  const auto step = std::max(Clock::durationOf(interval), Clock::Duration(std::chrono::milliseconds(1)));
  auto observer = std::make_shared<PeriodicObserver>(clock_, step, queue, std::move(tick));
  observer->schedule();
  return observer;
}

void RenderSynchronizer::removeTimeObserver(const TimeObserver& observer) {
  if (observer) static_cast<PeriodicObserver*>(observer.get())->active = false;
}

}  // namespace tamsel::platform
