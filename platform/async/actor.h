#pragma once
// An actor: state that one method body at a time may touch, on its own strand of the shared pool
// (an actor type with its own serial executor). A method starts with
//
//   Async<void> Session::append(Samples samples) { co_await enter(); … }
//
// and its caller resumes on the caller's own executor when it ends. Like any actor it is
// reentrant: at each `co_await` inside a method another method may run, so state read before a
// suspension must be checked again after it. Plain work goes through executor().post.
#include <string>

#include "platform/async/async.h"
#include "platform/async/serial_queue.h"

namespace tamsel::platform::async {

class Actor {
 public:
  explicit Actor(std::string label) : queue_(std::move(label)) {}

  // Moves the calling frame onto this actor.
  Hop enter() const { return Hop(queue_.executor()); }
  Executor executor() const { return queue_.executor(); }
  bool isCurrent() const { return queue_.isCurrent(); }
  const std::string& label() const { return queue_.label(); }

 private:
  SerialQueue queue_;
};

}  // namespace tamsel::platform::async
