#include "engine/streaming/model_gate.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/os/clock_wait.h"

namespace tamsel::engine {

std::string ModelGate::State::text() const {
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.2f", backgroundWaitedSeconds);
  return std::string("busy=") + (busy ? "true" : "false") + " interactiveSessions=" +
         std::to_string(interactiveSessions) + " interactiveWaiting=" + std::to_string(interactiveWaiting) +
         " backgroundWaited=" + seconds + "s";
}

ModelGate::ModelGate(platform::Clock& clock) : clock_(clock) {}

ModelGate& ModelGate::shared() {
  static ModelGate* gate = new ModelGate(platform::Clock::monotonic());  // never freed: used up to exit
  return *gate;
}

void ModelGate::beginInteractive() {
  std::lock_guard lock(mutex_);
  ++interactiveSessions_;
}

void ModelGate::endInteractive() {
  {
    std::lock_guard lock(mutex_);
    interactiveSessions_ = std::max<std::int64_t>(0, interactiveSessions_ - 1);
  }
  changed_.notify_all();
}

void ModelGate::acquireInteractive() {
  std::unique_lock lock(mutex_);
  ++interactiveWaiting_;
  changed_.wait(lock, [this] { return !busy_; });
  --interactiveWaiting_;
  busy_ = true;
}

double ModelGate::acquireBackground(bool counted) {
  const platform::Clock::Instant start = clock_.now();
  double waited = 0;
  {
    std::unique_lock lock(mutex_);
    waitForBackground(lock);
    busy_ = true;
    waited = secondsSince(start);
    if (counted) backgroundWaitSeconds_ += waited;
  }
  if (counted) {
    if (auto line = waitLogLine(waited)) log_.info(*line);
  }
  return waited;
}

void ModelGate::waitForBackground(std::unique_lock<std::mutex>& lock) {
  ++backgroundWaiting_;
  changed_.wait(lock, [this] { return freeForBackground(); });
  --backgroundWaiting_;
}

void ModelGate::release() {
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  changed_.notify_all();
}

bool ModelGate::interactivePending() const {
  std::lock_guard lock(mutex_);
  return interactiveSessions_ > 0 || interactiveWaiting_ > 0;
}

double ModelGate::yieldToInteractive() {
  std::unique_lock lock(mutex_);
  if (interactiveSessions_ == 0 && interactiveWaiting_ == 0) return 0;
  const platform::Clock::Instant start = clock_.now();
  busy_ = false;
  changed_.notify_all();
  waitForBackground(lock);
  busy_ = true;
  const double yielded = secondsSince(start);
  backgroundWaitSeconds_ += yielded;
  return yielded;
}

bool ModelGate::closeForExit(double timeoutSeconds) {
  std::unique_lock lock(mutex_);
  const platform::Clock::Instant deadline = clock_.now() + platform::Clock::durationOf(timeoutSeconds);
  ++interactiveWaiting_;
  const bool taken = platform::waitUntil(changed_, lock, clock_, deadline, [this] { return !busy_; });
  if (taken) busy_ = true;  // never cleared again
  --interactiveWaiting_;
  return taken;
}

ModelGate::State ModelGate::state() const {
  std::lock_guard lock(mutex_);
  return State{busy_, interactiveSessions_, interactiveWaiting_, backgroundWaitSeconds_};
}

double ModelGate::backgroundWaited() const {
  std::lock_guard lock(mutex_);
  return backgroundWaitSeconds_;
}

std::int64_t ModelGate::backgroundWaiting() const {
  std::lock_guard lock(mutex_);
  return backgroundWaiting_;
}

std::optional<std::string> ModelGate::waitLogLine(double seconds) {
  if (!(seconds > 0.5)) return std::nullopt;
  char line[96];
  std::snprintf(line, sizeof line, "background batch waited %.2f s for dictation", seconds);
  return std::string(line);
}

double ModelGate::secondsSince(platform::Clock::Instant start) const {
  return std::chrono::duration<double>(clock_.now() - start).count();
}

}  // namespace tamsel::engine
