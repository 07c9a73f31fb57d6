#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/async/main_queue.h"
#include "platform/async/serial_queue.h"

namespace tamsel::platform {
namespace {

using namespace std::chrono_literals;

// Waits for `count` calls of done(), with a generous bound so that a lost task fails the test.
class Countdown {
 public:
  explicit Countdown(int count) : left_(count) {}
  void done() {
    std::lock_guard guard(lock_);
    if (--left_ == 0) zero_.notify_all();
  }
  bool wait() {
    std::unique_lock guard(lock_);
    return zero_.wait_for(guard, 30s, [this] { return left_ <= 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable zero_;
  int left_;
};

TEST(SerialQueue, RunsTasksOneAtATimeInOrder) {
  SerialQueue queue("test.serial");
  std::vector<int> order;
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false;
  Countdown finished(200);
  for (int i = 0; i < 200; ++i) {
    queue.async([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
      finished.done();
    });
  }
  ASSERT_TRUE(finished.wait());
  EXPECT_FALSE(overlapped);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(SerialQueue, DelayedTasksWaitForTheirClock) {
  ManualClock clock;
  std::atomic<int> fired = 0;
  Countdown both(2);
  SerialQueue::background().asyncAfter(
      5s,
      [&] {
        fired |= 1;
        both.done();
      },
      clock);
  SerialQueue::background().asyncAfter(
      2s,
      [&] {
        fired |= 2;
        both.done();
      },
      clock);
  clock.advance(1s);
  EXPECT_EQ(clock.pendingWakes(), 2u);
  clock.advance(1s);
  EXPECT_EQ(clock.pendingWakes(), 1u);
  clock.advance(3s);
  EXPECT_EQ(clock.pendingWakes(), 0u);
  ASSERT_TRUE(both.wait());
  EXPECT_EQ(fired, 3);

  Countdown real(1);  // the system clock's timers, with a delay already over
  SerialQueue::background().asyncAfter(
      0s, [&] { real.done(); }, Clock::monotonic());
  EXPECT_TRUE(real.wait());
}

TEST(MainQueue, TestsDriveItAndTasksKnowTheyRunOnIt) {
  MainQueue main;
  std::vector<std::string> seen;
  EXPECT_FALSE(main.isCurrent());
  main.async([&] {
    seen.push_back(main.isCurrent() ? "first on main" : "first elsewhere");
    main.async([&] { seen.push_back("queued by the first"); });
  });
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(main.runPending(), 2u);
  EXPECT_EQ(seen, (std::vector<std::string>{"first on main", "queued by the first"}));
  EXPECT_EQ(main.runPending(), 0u);
}

TEST(MainQueue, RunsAsTheProgramsLoopUntilStopped) {
  MainQueue main;
  std::thread::id ranOn;
  std::thread loop([&] { main.run(); });
  main.async([&] {
    ranOn = std::this_thread::get_id();
    main.stop();
  });
  loop.join();
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(MainQueue, AForeignLoopsDriverIsToldOfEveryTaskAndRunsThemOnItsThread) {
  // The shape of an embedding event loop: wake() only schedules; the loop's thread runs the queue.
  struct Driver final : MainLoopDriver {
    void wake() override { ++wakes; }
    std::atomic<int> wakes = 0;
  } driver;
  MainQueue main;
  main.setDriver(&driver);
  int ran = 0;
  std::thread([&] {
    main.async([&] { ++ran; });
    main.async([&] { ++ran; });
  }).join();
  EXPECT_EQ(driver.wakes, 2);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(main.runPending(), 2u);
  main.setDriver(nullptr);
  main.async([&] { ++ran; });
  EXPECT_EQ(driver.wakes, 2);
  main.stop();
  main.run();  // a stop() before run() is kept: run() returns after the queued task
  EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace tamsel::platform
