#pragma once
// The program's main queue: the main thread runs it as its event loop (run), tests drive it
// (runPending). Work that must happen on the main thread is queued here from any thread.
#include <cstddef>
#include <functional>
#include <memory>

namespace tamsel::platform {

class MainQueue {
 public:
  MainQueue();
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  static MainQueue& shared();

  // Queues `task` and returns at once; tasks run in the order queued.
  void async(std::function<void()> task);
  // Runs tasks on the calling thread until stop().
  void run();
  void stop();
  // Runs the tasks queued now and those they queue, until none is left; returns how many ran.
  std::size_t runPending();
  // True on the thread that is running this queue's tasks.
  bool isCurrent() const;

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace tamsel::platform
