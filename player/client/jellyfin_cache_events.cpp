#include "player/client/jellyfin_cache_events.h"

namespace tamsel::player {

JellyfinCacheEvents& JellyfinCacheEvents::shared() {
  static JellyfinCacheEvents* events = new JellyfinCacheEvents(platform::MainQueue::shared());
  return *events;
}

void JellyfinCacheEvents::observe(std::function<void(std::int64_t)> observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(std::move(observer));
}

void JellyfinCacheEvents::bump() {
  main_.async([this] {
    const std::int64_t revision = ++revision_;
    std::vector<std::function<void(std::int64_t)>> observers;
    {
      std::lock_guard lock(mutex_);
      observers = observers_;
    }
    for (const auto& observer : observers) observer(revision);
  });
}

}  // namespace tamsel::player
