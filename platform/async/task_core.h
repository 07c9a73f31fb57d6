#pragma once
// The machinery under Task, Async and the awaitables: a task's cancellation state, the frame record
// that says where each coroutine frame of a task runs, and the one way a suspended frame is resumed
// (posted to its frame's executor, never inline); and where an unread error goes (setTaskErrorSink,
// reached through task.h). The rest is not for direct use outside platform/async.
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <exception>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/executor.h"

namespace tamsel::platform::async {

// Where a task's error goes when nobody read it: one line naming the task and the error. The
// default writes it to standard error; a program sends it to its log (set once, before tasks run;
// the sink is called on whichever thread lets go of the task last).
void setTaskErrorSink(std::function<void(std::string_view line)> sink);

}  // namespace tamsel::platform::async

namespace tamsel::platform::async::detail {

// "<function> (<file>:<line>)": a task's name, from where it was spawned.
std::string taskName(const std::source_location& where);
// Writes the unread error's line to the sink: "task <name> ended with an error nobody read: <what>".
void reportUnreadTaskError(const std::string& name, const std::exception_ptr& error);

// Cancellation of one task, shared by all its frames.
// Lock order: mutex_ is never held while a handler runs; handlers must not wait for the task.
class TaskCore {
 public:
  virtual ~TaskCore() = default;

  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Sets the flag and runs every registered handler once, on the calling thread; later calls do nothing.
  void cancel();
  // Registers `handler`; `*id` is written under the lock (so a handler that resumes a frame at once
  // never races the write). On a task already cancelled the handler runs at once and `*id` stays 0.
  void addCancellationHandler(std::function<void()> handler, std::uint64_t* id);
  // Unregisters; when cancel() is running the handler now, waits until it has returned.
  void removeCancellationHandler(std::uint64_t id);

 private:
  std::atomic<bool> cancelled_ = false;
  std::mutex mutex_;
  std::condition_variable handlersDone_;
  bool handlersRunning_ = false;
  std::uint64_t nextId_ = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> handlers_;
};

// Where one coroutine frame runs and which task it belongs to.
struct Frame {
  std::shared_ptr<TaskCore> task;
  Executor executor;
};

// The frame whose code is running on this thread (null outside a task).
Frame*& currentFrame();
// The current frame; a caller error outside a task.
Frame& requireFrame(const char* what);

// Queues `handle` to resume on `frame`'s executor, with `frame` current while it runs.
void resumeOn(Frame* frame, std::coroutine_handle<> handle);

// Resumes a suspended frame at most once, whichever of its wake-ups (a value, a timer, a
// cancellation) comes first; the others find it done.
class OneShotResume {
 public:
  OneShotResume(Frame* frame, std::coroutine_handle<> handle) : frame_(frame), handle_(handle) {}
  // True for the one call that resumed the frame.
  bool fire() {
    if (done_.exchange(true, std::memory_order_acq_rel)) return false;
    resumeOn(frame_, handle_);
    return true;
  }
  Frame* frame() const { return frame_; }
  std::uint64_t cancellationId = 0;  // written under the task's lock, see addCancellationHandler

 private:
  Frame* frame_;
  std::coroutine_handle<> handle_;
  std::atomic<bool> done_ = false;
};

}  // namespace tamsel::platform::async::detail
