#include "platform/media_render/render_synchronizer.h"

#include <chrono>

namespace tamsel::platform {

RenderSynchronizer::RenderSynchronizer(Clock& clock) : clock_(clock), anchorHost_(clock.now()) {}

double RenderSynchronizer::timeLocked(Clock::Instant now) const {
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
}

void RenderSynchronizer::setRate(float rate, double time) {
  std::lock_guard lock(lock_);
  anchorTime_ = time;
  anchorHost_ = clock_.now();
  rate_ = rate;
}

double RenderSynchronizer::currentTime() const {
  std::lock_guard lock(lock_);
  return timeLocked(clock_.now());
}

}  // namespace tamsel::platform
