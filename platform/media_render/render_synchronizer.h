#pragma once
// The time a title's renderers present by: a media time that moves at a rate from an anchor,
// on a clock (the monotonic one in the program, a ManualClock in tests).
//
// Threads: any; every call takes the synchroniser's own lock.
#include <mutex>

#include "platform/os/clock.h"

namespace tamsel::platform {

class RenderSynchronizer {
 public:
  explicit RenderSynchronizer(Clock& clock = Clock::monotonic());

  float rate() const;
  // Goes on from the current time at the new rate.
  void setRate(float rate);
  // Jumps to `time` (seconds) and goes on from there at `rate`.
  void setRate(float rate, double time);
  // Seconds of media time now.
  double currentTime() const;

 private:
  double timeLocked(Clock::Instant now) const;
  Clock& clock_;
  mutable std::mutex lock_;
  float rate_ = 0;
  double anchorTime_ = 0;
  Clock::Instant anchorHost_{};
};

}  // namespace tamsel::platform
