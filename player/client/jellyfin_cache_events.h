#pragma once
// JellyfinCacheEvents: the one signal that cached media-server data changed or was declared stale.
// `revision` only grows, by one each time, on the main thread; views that show cached data load
// it again whenever it moves. The counter carries nothing else.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/async/main_queue.h"

namespace tamsel::player {

class JellyfinCacheEvents {
 public:
  // Increments run on `main` (the program's main queue; tests drive their own).
  explicit JellyfinCacheEvents(platform::MainQueue& main) : main_(main) {}
  // On the program's main queue.
  static JellyfinCacheEvents& shared();

  std::int64_t revision() const { return revision_.load(); }
  // `observer` runs on the main thread after each increment, with the new revision. Observers stay
  // for the life of this object.
  void observe(std::function<void(std::int64_t)> observer);
  // Queues one increment on the main thread and returns at once.
  void bump();

 private:
  platform::MainQueue& main_;
  std::atomic<std::int64_t> revision_{0};
  std::mutex mutex_;  // guards observers_
  std::vector<std::function<void(std::int64_t)>> observers_;
};

}  // namespace tamsel::player
