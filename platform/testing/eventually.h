#pragma once
// Test support: waits, bounded, for what another thread or process does (the test's own time runs on
// a ManualClock where it can); true once `done` holds, false when `bound` passed first.
#include <chrono>
#include <functional>
#include <thread>

namespace tamsel::platform::testing {

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

}  // namespace tamsel::platform::testing
