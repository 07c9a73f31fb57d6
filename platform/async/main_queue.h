#pragma once
// The program's main queue: work that must happen on the main thread is queued here from any
// thread, and runs there one piece at a time in the order queued. What runs it is the program's
// choice: run() is the plain loop, runPending()/waitForWork() let a test drive it step by step, and
// a foreign event loop (Qt) attaches a MainLoopDriver that is told when work arrives.
// The main actor (main_actor.h) is this queue seen as an executor for tasks.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/async/executor.h"

namespace tamsel::platform {

// Told, on the queuing thread, each time work is queued; it arranges for runPending() to be called
// on the main thread soon (it must not run the work itself).
class MainLoopDriver {
 public:
  virtual ~MainLoopDriver() = default;
  virtual void wake() = 0;
};

class MainQueue {
 public:
  MainQueue();
  // Work still queued when the queue goes is dropped unrun.
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // The program's one main queue (the main actor's).
  static MainQueue& shared();

  // Queues `task` and returns at once; tasks run in the order queued.
  void async(std::function<void()> task);
  // The plain loop: runs tasks on the calling thread until stop() (a stop() before run() makes the
  // next run() return at once).
  void run();
  void stop();
  // Runs the tasks queued now and those they queue, until none is left; returns how many ran.
  std::size_t runPending();
  // Waits until a task is queued or `bound` has passed (real time: for tests whose work comes
  // from other threads); true when a task is waiting.
  bool waitForWork(std::chrono::nanoseconds bound);
  // Attaches the driver of a foreign event loop (null detaches); it must outlive the attachment.
  void setDriver(MainLoopDriver* driver);
  // True on the thread that is running this queue's tasks.
  bool isCurrent() const;
  // This queue as an executor.
  async::Executor executor() const;

 private:
  struct Loop;
  std::shared_ptr<Loop> loop_;
};

}  // namespace tamsel::platform
