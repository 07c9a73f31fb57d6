#pragma once
// Awaiting a spawned task from a coroutine of the model.
#include "platform/async/async.h"
#include "platform/async/task.h"

namespace tamsel::player {

// A named coroutine, not a lambda invoked in place: g++ 12 released the lambda's Task parameter twice.
inline platform::async::Async<void> waitFor(platform::async::Task<void> task) { co_await task.value(); }

}  // namespace tamsel::player
