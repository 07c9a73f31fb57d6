#pragma once
// The stand-in programs' output: whole lines on standard output, from any thread.
#include <cstdio>
#include <mutex>
#include <string>

namespace tamsel::platform::desktop::testing {

inline void say(const std::string& line) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace tamsel::platform::desktop::testing
