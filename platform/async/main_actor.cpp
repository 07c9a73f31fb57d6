#include "platform/async/main_actor.h"

#include <algorithm>

namespace tamsel::platform::async {

MainActor& MainActor::shared() {
  static MainActor* actor = new MainActor(MainQueue::shared());  // lives as long as the main queue
  return *actor;
}

bool MainActor::runUntil(const std::function<bool()>& done, std::chrono::nanoseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    queue_.runPending();
    if (done()) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return false;
    queue_.waitForWork(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(5)));
  }
}

}  // namespace tamsel::platform::async
