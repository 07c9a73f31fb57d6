#pragma once
// On Linux: makes the WebVTT caption segments a UPnP renderer asks this machine for, one at a time.
// AirPlayCaptionDemand: the WebVTT segments of the generated caption rendition, made only when
// asked for: one generation at a time, the index asked for last first, every finished segment
// cached until stop(). Queue, waiters and cache are bounded; a request past a bound fails at
// once and changes nothing. State lives on the demand's own actor; the generation runs off it
// and holds the demand weakly. Create with make() (requests hold the demand while they wait).
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/async/actor.h"
#include "platform/async/async.h"
#include "platform/async/cancellation.h"
#include "platform/async/continuation.h"
#include "platform/async/task.h"
#include "player/cast/cast_captions_failure.h"
#include "player/cast/webvtt_segment_plan.h"

namespace tamsel::player {

class AirPlayCaptionDemand : public std::enable_shared_from_this<AirPlayCaptionDemand> {
 public:
  struct Limits {
    std::int64_t maximumQueuedSegments = 16;
    std::int64_t maximumWaiters = 64;
    std::int64_t maximumCachedSegments = 4096;
    std::int64_t maximumCachedBytes = 16777216;
  };
  enum class Failure { invalidLimits, stopped, queueFull, tooManyWaiters, cacheFull };
  using Error = std::variant<Failure, AirPlaySubtitleFailure, AirPlayGeneratedCaptionsFailure,
                             platform::async::CancellationError>;
  using Result = std::expected<std::string, Error>;
  using Cues = std::expected<std::vector<AirPlaySubtitleCue>, AirPlayGeneratedCaptionsFailure>;
  // The cues of a stretch of the title [lower, upper) seconds; callable from any thread.
  using Generate = std::function<platform::async::Async<Cues>(AirPlaySubtitleSegmentPlan::Interval)>;

  static std::expected<std::shared_ptr<AirPlayCaptionDemand>, Failure> make(AirPlaySubtitleSegmentPlan plan,
                                                                           Limits limits, Generate generate);

  const AirPlaySubtitleSegmentPlan& plan() const { return plan_; }
  platform::async::Async<Result> webVTT(std::int64_t index);
  platform::async::Async<void> stop();
  // How many requests wait, over all indices.
  platform::async::Async<std::size_t> waitingRequests();

 private:
  using Waiter = platform::async::CheckedContinuation<Result>;
  AirPlayCaptionDemand(AirPlaySubtitleSegmentPlan plan, Limits limits, Generate generate);
  void enqueue(std::int64_t index, std::uint64_t id, Waiter waiter);
  void startNext();
  void finished(std::int64_t index, Result result);
  void cancelWaiter(std::int64_t index, std::uint64_t id);
  std::size_t waiting() const;

  platform::async::Actor actor_{"tamsel.airplay.captions"};
  const AirPlaySubtitleSegmentPlan plan_;
  const Limits limits_;
  const Generate generate_;
  bool stopped_ = false;
  std::map<std::int64_t, std::string> cache_;
  std::int64_t cachedBytes_ = 0;
  std::deque<std::int64_t> queue_;
  std::map<std::int64_t, std::map<std::uint64_t, Waiter>> waiters_;
  std::optional<std::pair<std::int64_t, platform::async::Task<>>> active_;
  std::uint64_t nextWaiter_ = 0;
};

}  // namespace tamsel::player
