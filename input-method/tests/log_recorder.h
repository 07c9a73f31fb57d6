#pragma once
// Collects an input method's log lines from any thread and waits (bounded) for one to appear.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tamsel::input_method::testing {

class LogRecorder {
 public:
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard guard(lock_);
      lines_.push_back(line);
      changed_.notify_all();
    };
  }
  // Lines containing `text`, counted from the start.
  std::size_t count(const std::string& text) const {
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }
  // Waits up to 10 s for the `n`-th line containing `text`.
  bool waitFor(const std::string& text, std::size_t n = 1) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] {
      std::size_t seen = 0;
      for (const auto& line : lines_) seen += line.find(text) != std::string::npos;
      return seen >= n;
    });
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace tamsel::input_method::testing
