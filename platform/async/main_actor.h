#pragma once
// The main actor: the program's main thread as an executor for tasks (`@MainActor` code).
// There is one per program, over the main queue; a program runs it as its event loop (run(), or a
// MainLoopDriver from its own loop), and tests drive it with runPending() and runUntil().
#include <chrono>
#include <cstddef>
#include <functional>

#include "platform/async/async.h"
#include "platform/async/main_queue.h"

namespace tamsel::platform::async {

class MainActor {
 public:
  // Tests build their own over a private queue; programs use shared().
  explicit MainActor(MainQueue& queue) : queue_(queue) {}
  static MainActor& shared();

  // Moves the calling frame onto the main thread.
  Hop enter() const { return Hop(queue_.executor()); }
  Executor executor() const { return queue_.executor(); }
  bool isCurrent() const { return queue_.isCurrent(); }
  MainQueue& queue() const { return queue_; }

  void run() { queue_.run(); }
  void stop() { queue_.stop(); }
  std::size_t runPending() { return queue_.runPending(); }
  // Runs queued work until `done()` holds; while nothing is queued it waits for work from other
  // threads, at most `bound` in all (real time), and looks at `done()` again every few milliseconds,
  // as another thread may make it hold without queueing anything. False when the bound passed first.
  bool runUntil(const std::function<bool()>& done, std::chrono::nanoseconds bound = std::chrono::seconds(30));

 private:
  MainQueue& queue_;
};

}  // namespace tamsel::platform::async
