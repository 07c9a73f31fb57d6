#pragma once
// What the player's tests of several folders share: texts as bytes, and a task awaited from a test.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/task.h"

namespace tamsel::player::testing {

// The bytes of a text, as the player's readers and servers take them.
inline std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Awaits `call` on the pool, for a test's own requests and set-up.
template <class T>
T run(platform::async::Async<T> call) {
  return platform::async::spawn(platform::async::Executor::pool(), std::move(call)).wait();
}

}  // namespace tamsel::player::testing
