#include "platform/media_render/render_synchronizer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

namespace tamsel::platform {

namespace {

// An observer's wakes on the clock: each wake asks `due()` and queues the call when it says so,
// then sets the next wake from now, so a clock that jumps far ahead wakes once, not once per
// interval skipped. The queued call runs only while the observer is still active.
struct Observer : std::enable_shared_from_this<Observer> {
  Observer(Clock& clock, Clock::Duration interval, MainQueue& queue, std::function<void()> call)
      : clock(clock), interval(interval), queue(queue), call(std::move(call)) {}
  virtual ~Observer() = default;
  virtual bool due() { return true; }

  void schedule() {
    std::weak_ptr<Observer> weak = weak_from_this();
    clock.wakeAt(clock.now() + interval, [weak] {
      auto observer = weak.lock();
      if (!observer || !observer->active) return;
      if (observer->due())
        observer->queue.async([weak] {
          if (auto held = weak.lock(); held && held->active) held->call();
        });
      observer->schedule();
    });
  }

  Clock& clock;
  const Clock::Duration interval;
  MainQueue& queue;
  std::function<void()> call;
  std::atomic<bool> active{true};
};

}  // namespace

// Crossed when the time moved forwards, without a jump, from below a boundary to it or past it.
struct RenderSynchronizer::Boundary final : Observer {
  using Observer::Observer;
  bool due() override {
    std::lock_guard lock(mutex);
    if (synchronizer == nullptr) return false;
    const double now = synchronizer->currentTime();
    const float rate = synchronizer->rate();
    const auto host = clock.now();
    const auto was = std::exchange(last, std::pair{now, host});
    if (!was || rate <= 0 || now < was->first) return false;
    // Further than the rate carries the time since the last check (with slack for late wakes): a jump.
    const double carried = std::chrono::duration<double>(host - was->second).count() * rate;
    if (now - was->first > carried + jumpSlack) return false;
    return std::ranges::any_of(times, [&](double time) { return was->first < time && time <= now; });
  }
  static constexpr double checkSeconds = 0.01;
  static constexpr double jumpSlack = 0.1;
  std::vector<double> times;
  std::mutex mutex;
  RenderSynchronizer* synchronizer = nullptr;  // none once it has gone
  std::optional<std::pair<double, Clock::Instant>> last;  // the media time at the last check, and when
};

RenderSynchronizer::RenderSynchronizer(Clock& clock) : clock_(clock), anchorHost_(clock.now()) {}

RenderSynchronizer::~RenderSynchronizer() {
  std::lock_guard lock(boundariesLock_);
  for (const auto& weak : boundaries_) {
    if (auto boundary = weak.lock()) {
      std::lock_guard held(boundary->mutex);
      boundary->synchronizer = nullptr;
    }
  }
}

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
  auto observer = std::make_shared<Observer>(clock_, step, queue, std::move(tick));
  observer->schedule();
  return observer;
}

RenderSynchronizer::TimeObserver RenderSynchronizer::addBoundaryTimeObserver(std::vector<double> times, MainQueue& queue,
                                                                             std::function<void()> crossed) {
  auto boundary = std::make_shared<Boundary>(clock_, Clock::durationOf(Boundary::checkSeconds), queue, std::move(crossed));
  boundary->times = std::move(times);
  boundary->synchronizer = this;
  {
    std::lock_guard lock(boundariesLock_);
    std::erase_if(boundaries_, [](const auto& weak) { return weak.expired(); });
    boundaries_.push_back(boundary);
  }
  boundary->schedule();
  return std::static_pointer_cast<Observer>(boundary);
}

void RenderSynchronizer::removeTimeObserver(const TimeObserver& observer) {
  if (observer) static_cast<Observer*>(observer.get())->active = false;
}

}  // namespace tamsel::platform
