// The watchdog on a manual clock, its "main thread" a queue the test runs or leaves stalled: a free
// main thread gives no lines; a stall under the threshold none; a longer one exactly one blocked
// and one cleared line with the stall's length, and again for a second stall; stop during a stall
// still clears; releasing the watchdog ends everything.
#include "player/model/main_thread_watchdog.h"

#include <deque>

#include <gtest/gtest.h>

namespace tamsel::player {
namespace {

struct WatchdogRig {
  platform::ManualClock clock;
  std::deque<std::function<void()>> main;  // the main thread's pending work
  std::vector<std::string> lines;
  std::shared_ptr<MainThreadWatchdog> dog = MainThreadWatchdog::make(
      0.1, 0.5, [this](const std::string& line) { lines.push_back(line); }, clock,
      [this](std::function<void()> work) { main.push_back(std::move(work)); });
  void runMain() {
    while (!main.empty()) {
      auto work = std::move(main.front());
      main.pop_front();
      work();
    }
  }
  // `seconds` in 10 ms steps, the main thread answering after each step unless stalled.
  void pass(double seconds, bool stalled) {
    for (int i = 0; i < int(seconds * 100 + 0.5); ++i) {
      clock.advance(platform::Clock::durationOf(0.01));
      if (!stalled) runMain();
    }
  }
};

TEST(MainThreadWatchdogTest, ReportsStallsLongerThanTheThresholdOnce) {
  WatchdogRig rig;
  rig.dog->start();
  rig.pass(2, false);
  EXPECT_TRUE(rig.lines.empty());
  rig.pass(0.35, true);  // shorter than the threshold, over several ticks
  rig.runMain();
  EXPECT_TRUE(rig.lines.empty());
  rig.pass(0.3, false);
  rig.pass(1.2, true);
  ASSERT_EQ(rig.lines.size(), 1u);
  EXPECT_EQ(rig.lines[0].rfind("HANG main thread blocked \u2265 ", 0), 0u) << rig.lines[0];
  EXPECT_GE(std::stoi(rig.lines[0].substr(std::string("HANG main thread blocked \u2265 ").size())), 500);
  rig.runMain();
  ASSERT_EQ(rig.lines.size(), 2u);
  // The ping went out at the first tick of the stall, up to one interval after it began.
  const int cleared = std::stoi(rig.lines[1].substr(std::string("HANG main thread cleared after ").size()));
  EXPECT_GE(cleared, 1100);
  EXPECT_LE(cleared, 1200);
  rig.pass(0.5, false);
  rig.pass(0.8, true);
  rig.runMain();
  EXPECT_EQ(rig.lines.size(), 4u);  // a second stall is reported again
}

TEST(MainThreadWatchdogTest, StopStillClearsAndReleaseEndsReports) {
  WatchdogRig rig;
  rig.dog->start();
  rig.pass(0.8, true);
  ASSERT_EQ(rig.lines.size(), 1u);
  rig.dog->stop();
  rig.pass(1, true);
  EXPECT_EQ(rig.lines.size(), 1u);
  rig.runMain();
  EXPECT_EQ(rig.lines.size(), 2u);
  EXPECT_EQ(rig.lines[1].rfind("HANG main thread cleared after ", 0), 0u);
  rig.dog->start();
  rig.pass(0.15, true);  // a ping in flight
  rig.dog.reset();
  rig.pass(2, true);
  rig.runMain();
  EXPECT_EQ(rig.lines.size(), 2u);
}

}  // namespace
}  // namespace tamsel::player
