#pragma once
// A renderer's standing request for more media data (requestMediaDataWhenReady): the feed's queue
// and callback, called on that queue whenever the renderer has room until the request stops. It
// lives under the renderer's own lock; the calls it gives are made after that lock is released, so
// the feed may come straight back into the renderer.
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/async/serial_queue.h"

namespace tamsel::player {

class MediaDataRequest {
 public:
  // Keeps the request and calls it at once when the renderer is ready now (`ready` is asked under
  // `lock`).
  template <class Ready>
  void start(std::mutex& lock, const platform::SerialQueue& queue, std::function<void()> wanted, Ready ready) {
    std::function<void()> now;
    {
      std::lock_guard hold(lock);
      queue_.emplace(queue);
      wanted_ = std::move(wanted);
      now = callIf(ready());
    }
    if (now) now();
  }
  void stop(std::mutex& lock) {
    std::lock_guard hold(lock);
    wanted_ = nullptr;
  }
  // Under the renderer's lock: the call that tells the feed there is room, when a request stands and
  // the renderer is `ready`; none otherwise.
  std::function<void()> callIf(bool ready) const {
    if (!wanted_ || !ready) return nullptr;
    return [queue = *queue_, wanted = wanted_] { queue.async(wanted); };
  }

 private:
  std::optional<platform::SerialQueue> queue_;
  std::function<void()> wanted_;
};

}  // namespace tamsel::player
