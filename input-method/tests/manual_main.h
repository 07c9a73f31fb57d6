#pragma once
// A main queue that a test or benchmark runs by hand.
#include <deque>
#include <functional>

namespace tamsel::input_method::testing {

class ManualMain {
 public:
  std::function<void(std::function<void()>)> queue() {
    return [this](std::function<void()> work) { work_.push_back(std::move(work)); };
  }
  void runAll() {
    while (!work_.empty()) {
      auto next = std::move(work_.front());
      work_.pop_front();
      next();
    }
  }
  std::size_t pending() const { return work_.size(); }

 private:
  std::deque<std::function<void()>> work_;
};

}  // namespace tamsel::input_method::testing
