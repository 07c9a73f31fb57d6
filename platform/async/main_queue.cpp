#include "platform/async/main_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace tamsel::platform {

struct MainQueue::Loop final : async::ExecutorImpl {
  void post(std::function<void()> work) override {
    MainLoopDriver* wake = nullptr;
    {
      // Signalled under the lock: the loop's owner may end it as soon as the task it waited for is in.
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(work));
      wake = driver;
      arrived.notify_all();
    }
    if (wake != nullptr) wake->wake();
  }
  bool isCurrent() const override { return running() == this; }

  // Runs one queued task; false when none is queued.
  bool runOne() {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex);
      if (tasks.empty()) return false;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    const Loop* outer = std::exchange(running(), this);
    task();
    running() = outer;
    return true;
  }

  static const Loop*& running() {
    thread_local const Loop* loop = nullptr;
    return loop;
  }

  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::function<void()>> tasks;
  bool stopRequested = false;
  MainLoopDriver* driver = nullptr;
};

MainQueue::MainQueue() : loop_(std::make_shared<Loop>()) {}
MainQueue::~MainQueue() {
  // Work still queued never runs; dropping it here also frees what it holds of this queue (an
  // executor copy inside a task would otherwise keep the loop alive for ever).
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(loop_->mutex);
  dropped.swap(loop_->tasks);
}

MainQueue& MainQueue::shared() {
  static MainQueue* queue = new MainQueue;  // lives to the end of the process, like its tasks
  return *queue;
}

void MainQueue::async(std::function<void()> task) { loop_->post(std::move(task)); }

void MainQueue::run() {
  for (;;) {
    while (loop_->runOne()) {
      std::lock_guard lock(loop_->mutex);
      if (loop_->stopRequested) break;
    }
    std::unique_lock lock(loop_->mutex);
    loop_->arrived.wait(lock, [this] { return loop_->stopRequested || !loop_->tasks.empty(); });
    if (loop_->stopRequested) {
      loop_->stopRequested = false;
      return;
    }
  }
}

void MainQueue::stop() {
  // Signalled under the lock: from another thread, run() may return and the queue go as soon as the
  // lock is free.
  std::lock_guard lock(loop_->mutex);
  loop_->stopRequested = true;
  loop_->arrived.notify_all();
}

std::size_t MainQueue::runPending() {
  std::size_t ran = 0;
  while (loop_->runOne()) ++ran;
  return ran;
}

bool MainQueue::waitForWork(std::chrono::nanoseconds bound) {
  std::unique_lock lock(loop_->mutex);
  return loop_->arrived.wait_for(lock, bound, [this] { return !loop_->tasks.empty(); });
}

void MainQueue::setDriver(MainLoopDriver* driver) {
  std::lock_guard lock(loop_->mutex);
  loop_->driver = driver;
}

bool MainQueue::isCurrent() const { return loop_->isCurrent(); }

async::Executor MainQueue::executor() const { return async::Executor(loop_); }

}  // namespace tamsel::platform
