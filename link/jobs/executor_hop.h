#pragma once
// Runs `work` on `where` and hands its result back to the awaiting frame's own executor, so a
// caller on an actor (the job manager) carries on on that actor, never on the pool.
#include <functional>

#include "platform/async/async.h"
#include "platform/async/continuation.h"
#include "platform/async/executor.h"

namespace tamsel::link {

template <class T>
platform::async::Async<T> hop(platform::async::Executor where, std::function<T()> work) {
  co_return co_await platform::async::withCheckedContinuation<T>(
      [&](platform::async::CheckedContinuation<T> continuation) {
        where.post([work = std::move(work), continuation]() mutable { continuation.resume(work()); });
      });
}

}  // namespace tamsel::link
