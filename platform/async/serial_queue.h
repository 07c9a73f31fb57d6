#pragma once
// A named serial queue: tasks run one at a time, in the order queued, on the shared pool.
#include <functional>
#include <memory>
#include <string>

#include "platform/async/executor.h"
#include "platform/os/clock.h"

namespace tamsel::platform {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  const std::string& label() const;

  // Queues `task` and returns at once.
  void async(std::function<void()> task) const;
  // Queues `task` once `delay` has passed on `clock` (one-shot; tests pass a ManualClock).
  void asyncAfter(Clock::Duration delay, std::function<void()> task, Clock& clock) const;
  // The queue as an executor for tasks (copies of one queue share it).
  async::Executor executor() const;
  // True while the calling thread runs one of this queue's tasks.
  bool isCurrent() const;

  // The shared background queue of default priority.
  static SerialQueue& background();

 private:
  struct Strand;
  std::shared_ptr<Strand> strand_;  // shared with delayed tasks still waiting
};

}  // namespace tamsel::platform
