#pragma once
// What the socket tests share: a private temporary folder and a queue of accepted descriptors.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/testing/temp_folder.h"

namespace tamsel::platform::testing {

class TempFolderTest : public ::testing::Test {
 protected:
  TempFolder temp_{"sock"};
  std::filesystem::path folder_ = temp_.path();
};

// Descriptors handed over by a listener's accept thread.
class AcceptedQueue {
 public:
  void push(int fd) {
    std::lock_guard guard(lock_);
    fds_.push_back(fd);
    ready_.notify_all();
  }
  // The next descriptor; none when nothing arrives within a generous bound (a hung test fails).
  std::optional<int> next() {
    std::unique_lock guard(lock_);
    if (!ready_.wait_for(guard, std::chrono::seconds(30), [this] { return !fds_.empty(); })) return std::nullopt;
    int fd = fds_.front();
    fds_.pop_front();
    return fd;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<int> fds_;
};

}  // namespace tamsel::platform::testing
