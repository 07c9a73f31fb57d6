// The system's network monitor answers at start on its own thread; the twin reports what it is set to.
#include "platform/session/network_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tamsel::platform::session {
namespace {

TEST(NetworkMonitorTest, TheGioMonitorAnswersAtStartFromItsOwnThread) {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<std::thread::id> from;
  auto monitor = makeGioNetworkMonitor();
  monitor->start([&](bool) {
    std::lock_guard lock(mutex);
    from = std::this_thread::get_id();
    answered.notify_all();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(20), [&] { return from.has_value(); }));
  EXPECT_NE(*from, std::this_thread::get_id());
  lock.unlock();
  monitor.reset();  // stops its thread
}

TEST(NetworkMonitorTest, TheTwinReportsAtStartAndOnEachSet) {
  SettableNetworkMonitor twin;
  twin.set(true);
  std::vector<bool> seen;
  twin.start([&](bool metered) { seen.push_back(metered); });
  twin.set(false);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tamsel::platform::session
