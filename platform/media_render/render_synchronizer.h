#pragma once
// The time a title's renderers present by: a media time that moves at a rate from an anchor,
// on a clock (the monotonic one in the program, a ManualClock in tests). After a seek the time can
// be held at its anchor until the renderers hold enough media to start, so that a rate set early
// does not run the time ahead of the first picture and sound. While it runs, a time
// source (the audio renderer's played position) masters the time, so the pictures follow the sound
// the listener hears; without one, or while it has nothing, the clock does.
//
// Threads: any; every call takes the synchroniser's own lock. Time observers run on the main queue
// they were given.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/async/main_queue.h"
#include "platform/os/clock.h"

namespace tamsel::platform {

class RenderSynchronizer {
 public:
  // An opaque handle of a time observer; removing it (or dropping every copy) stops its ticks.
  using TimeObserver = std::shared_ptr<void>;

  explicit RenderSynchronizer(Clock& clock = Clock::monotonic());
  ~RenderSynchronizer();
  RenderSynchronizer(const RenderSynchronizer&) = delete;
  RenderSynchronizer& operator=(const RenderSynchronizer&) = delete;

  float rate() const;
  // Goes on from the current time at the new rate.
  void setRate(float rate);
  // Jumps to `time` (seconds) and goes on from there at `rate`.
  void setRate(float rate, double time);
  // Seconds of media time now.
  double currentTime() const;

  // Seconds of media played out, or none; called under the synchroniser's lock, so it must not
  // call back into the synchroniser.
  using TimeSource = std::function<std::optional<double>()>;
  void setTimeSource(TimeSource source);

  // Holds the time at its anchor, whatever the rate, until mediaReady().
  void waitForMedia();
  // The renderers hold enough media: the held time starts moving from now.
  void mediaReady();
  bool waitingForMedia() const;

  // `tick` runs on `queue` every `interval` seconds of the clock, until the observer is removed.
  TimeObserver addPeriodicTimeObserver(double interval, MainQueue& queue, std::function<void()> tick);
  // `crossed` runs on `queue` each time the media time, moving forwards, reaches one of `times`
  // (seconds; checked every 10 ms of the clock), until the observer is removed. A jump (a seek) past
  // a time does not cross it.
  TimeObserver addBoundaryTimeObserver(std::vector<double> times, MainQueue& queue, std::function<void()> crossed);
  // Stops a periodic or boundary observer; a call already queued does not run.
  static void removeTimeObserver(const TimeObserver& observer);

 private:
  struct Boundary;
  double timeLocked(Clock::Instant now) const;
  std::mutex boundariesLock_;
  std::vector<std::weak_ptr<Boundary>> boundaries_;  // told when the synchroniser goes
  Clock& clock_;
  mutable std::mutex lock_;
  float rate_ = 0;
  bool waiting_ = false;
  TimeSource source_;
  // The last time the source gave, and when: the mastered time never goes back while it runs.
  mutable std::optional<std::pair<double, Clock::Instant>> lastMastered_;
  double anchorTime_ = 0;
  Clock::Instant anchorHost_{};
};

}  // namespace tamsel::platform
