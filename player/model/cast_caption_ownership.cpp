#include "player/model/cast_caption_ownership.h"

#include "player/model/wait_for.h"

#include <utility>
#include <vector>

namespace tamsel::player {

using platform::async::Async;

namespace {

Async<void> stopAll(std::vector<std::shared_ptr<AirPlayGeneratedCaptions>> renditions) {
  for (const auto& rendition : renditions) co_await rendition->stop();
}

}  // namespace

Async<bool> AirPlayCaptionOwnership::replace(std::shared_ptr<AirPlayGeneratedCaptions> next) {
  std::shared_ptr<AirPlayGeneratedCaptions> previous;
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      refused = true;
    } else {
      previous = std::exchange(current_, next);
      if (next) owned_[next.get()] = next;
    }
  }
  if (refused) {
    if (next) co_await next->stop();
    co_return false;
  }
  if (previous && previous != next) {
    co_await previous->stop();
    std::lock_guard lock(mutex_);
    owned_.erase(previous.get());
  }
  std::lock_guard lock(mutex_);
  co_return !stopped_;
}

Async<void> AirPlayCaptionOwnership::stop() {
  std::optional<platform::async::Task<void>> shutdown;
  {
    std::lock_guard lock(mutex_);
    if (!shutdown_) {
      stopped_ = true;
      current_.reset();
      std::vector<std::shared_ptr<AirPlayGeneratedCaptions>> renditions;
      for (auto& [identity, rendition] : owned_) renditions.push_back(std::move(rendition));
      owned_.clear();
      shutdown_ = platform::async::detached(stopAll(std::move(renditions)));
    }
    shutdown = *shutdown_;
  }
  co_await waitFor(std::move(*shutdown));
}

std::shared_ptr<AirPlayGeneratedCaptions> AirPlayCaptionOwnership::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::size_t AirPlayCaptionOwnership::ownedCount() const {
  std::lock_guard lock(mutex_);
  return owned_.size();
}

}  // namespace tamsel::player
