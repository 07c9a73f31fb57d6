#pragma once
// A log sink for the discovery tests: the lines it was given, taken at once or waited for (a bound
// of 30 s, not a timing).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/transport/link_bonjour.h"

namespace tamsel::link::testing {

class LogLines {
 public:
  LinkLog sink() {
    return [this](const std::string& line) {
      std::lock_guard guard(lock_);
      lines_.push_back(line);
      changed_.notify_all();
    };
  }
  std::vector<std::string> take() {
    std::lock_guard guard(lock_);
    return std::exchange(lines_, {});
  }
  bool waitFor(const std::string& line) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return std::ranges::find(lines_, line) != lines_.end(); });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace tamsel::link::testing
