#include "player/cast/cast_captions_demand.h"

#include <algorithm>

namespace tamsel::player {

namespace async = platform::async;

std::expected<std::shared_ptr<AirPlayCaptionDemand>, AirPlayCaptionDemand::Failure> AirPlayCaptionDemand::make(
    AirPlaySubtitleSegmentPlan plan, Limits limits, Generate generate) {
  if (limits.maximumQueuedSegments < 1 || limits.maximumWaiters < 1 || limits.maximumCachedSegments < 1 ||
      limits.maximumCachedBytes < 1) {
    return std::unexpected(Failure::invalidLimits);
  }
  return std::shared_ptr<AirPlayCaptionDemand>(new AirPlayCaptionDemand(plan, limits, std::move(generate)));
}

AirPlayCaptionDemand::AirPlayCaptionDemand(AirPlaySubtitleSegmentPlan plan, Limits limits, Generate generate)
    : plan_(plan), limits_(limits), generate_(std::move(generate)) {}

async::Async<AirPlayCaptionDemand::Result> AirPlayCaptionDemand::webVTT(std::int64_t index) {
  const auto interval = plan_.interval(index);
  if (!interval) co_return std::unexpected(interval.error());
  if (async::isCancelled()) co_return std::unexpected(async::CancellationError{});
  const auto self = shared_from_this();
  auto hop = actor_.enter();
  co_await hop;
  if (stopped_) co_return std::unexpected(Failure::stopped);
  if (const auto cached = cache_.find(index); cached != cache_.end()) co_return cached->second;

  const std::uint64_t id = nextWaiter_++;
  std::weak_ptr<AirPlayCaptionDemand> weak = self;
  std::function<void()> onCancel = [weak, index, id, executor = actor_.executor()] {
    async::spawn(executor, [weak, index, id]() -> async::Async<void> {
      if (const auto demand = weak.lock()) demand->cancelWaiter(index, id);
      co_return;
    });
  };
  auto registration = [this, index, id](Waiter waiter) { enqueue(index, id, std::move(waiter)); };
  auto wait = [](auto body) -> async::Async<Result> {
    auto suspended = async::withCheckedContinuation<Result>(std::move(body));
    Result result = co_await suspended;
    co_return result;
  };
  auto operation = wait(std::move(registration));
  auto guarded = async::withCancellationHandler(std::move(operation), std::move(onCancel));
  Result result = co_await std::move(guarded);
  co_return result;
}

std::size_t AirPlayCaptionDemand::waiting() const {
  std::size_t count = 0;
  for (const auto& [index, list] : waiters_) count += list.size();
  return count;
}

void AirPlayCaptionDemand::enqueue(std::int64_t index, std::uint64_t id, Waiter waiter) {
  if (async::isCancelled()) return waiter.resume(std::unexpected(async::CancellationError{}));
  if (static_cast<std::int64_t>(waiting()) >= limits_.maximumWaiters) {
    return waiter.resume(std::unexpected(Failure::tooManyWaiters));
  }
  const bool isActive = active_ && active_->first == index;
  const bool pending = isActive || std::ranges::find(queue_, index) != queue_.end();
  const auto queued = static_cast<std::int64_t>(queue_.size());
  if (!pending && queued >= limits_.maximumQueuedSegments) return waiter.resume(std::unexpected(Failure::queueFull));
  if (!pending && queued + (active_ ? 1 : 0) + static_cast<std::int64_t>(cache_.size()) >= limits_.maximumCachedSegments) {
    return waiter.resume(std::unexpected(Failure::cacheFull));
  }
  if (cachedBytes_ >= limits_.maximumCachedBytes) return waiter.resume(std::unexpected(Failure::cacheFull));
  waiters_[index].emplace(id, std::move(waiter));
  if (!isActive) {
    std::erase(queue_, index);
    queue_.push_front(index);  // the latest request goes first (a seek overtakes what was queued)
  }
  startNext();
}

void AirPlayCaptionDemand::startNext() {
  if (stopped_ || active_ || queue_.empty()) return;
  const std::int64_t index = queue_.front();
  queue_.pop_front();
  std::weak_ptr<AirPlayCaptionDemand> weak = weak_from_this();
  auto task = async::detached([weak, index, plan = plan_, generate = generate_]() -> async::Async<void> {
    Result result = std::unexpected(async::CancellationError{});
    if (!async::isCancelled()) {
      const auto interval = plan.interval(index);
      if (!interval) {
        result = std::unexpected(interval.error());
      } else {
        auto generating = generate(*interval);
        const Cues cues = co_await std::move(generating);
        if (async::isCancelled()) {
          result = std::unexpected(async::CancellationError{});
        } else if (!cues) {
          result = std::unexpected(cues.error());
        } else if (auto text = plan.webVTT(index, *cues)) {
          result = std::move(*text);
        } else {
          result = std::unexpected(text.error());
        }
      }
    }
    const auto demand = weak.lock();
    if (!demand) co_return;
    auto hop = demand->actor_.enter();
    co_await hop;
    demand->finished(index, std::move(result));
  });
  active_.emplace(index, std::move(task));
}

void AirPlayCaptionDemand::finished(std::int64_t index, Result result) {
  if (stopped_ || !active_ || active_->first != index) return;
  active_.reset();
  if (result) {
    const auto size = static_cast<std::int64_t>(result->size());
    if (limits_.maximumCachedBytes - cachedBytes_ < size) {
      result = std::unexpected(Failure::cacheFull);
    } else {
      cache_[index] = *result;
      cachedBytes_ += size;
    }
  }
  auto waiting = std::move(waiters_[index]);
  waiters_.erase(index);
  for (auto& [id, waiter] : waiting) waiter.resume(result);
  startNext();
}

void AirPlayCaptionDemand::cancelWaiter(std::int64_t index, std::uint64_t id) {
  const auto list = waiters_.find(index);
  if (list == waiters_.end()) return;
  const auto waiter = list->second.find(id);
  if (waiter == list->second.end()) return;
  auto continuation = std::move(waiter->second);
  list->second.erase(waiter);
  continuation.resume(std::unexpected(async::CancellationError{}));
  if (list->second.empty()) {
    waiters_.erase(list);
    std::erase(queue_, index);  // an active generation goes on: its text is still cached
  }
}

async::Async<std::size_t> AirPlayCaptionDemand::waitingRequests() {
  const auto self = shared_from_this();
  auto hop = actor_.enter();
  co_await hop;
  co_return waiting();
}

async::Async<void> AirPlayCaptionDemand::stop() {
  const auto self = shared_from_this();
  auto hop = actor_.enter();
  co_await hop;
  if (stopped_) co_return;
  stopped_ = true;
  if (active_) active_->second.cancel();
  active_.reset();
  queue_.clear();
  cache_.clear();
  cachedBytes_ = 0;
  auto waiting = std::exchange(waiters_, {});
  for (auto& [index, list] : waiting) {
    for (auto& [id, waiter] : list) waiter.resume(std::unexpected(Failure::stopped));
  }
}

}  // namespace tamsel::player
