// The shutdown's timing lines and its race of a step against a limit, on a manual clock.
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime_records/shutdown.h"
#include "platform/async/continuation.h"
#include "platform/async/task.h"

namespace tamsel::app {
namespace {

using namespace std::chrono_literals;
using platform::async::Async;
using platform::async::CheckedContinuation;

TEST(ShutdownClock, WritesEachStepSinceTheLastAndTheTotal) {
  platform::ManualClock clock;
  std::vector<std::string> lines;
  ShutdownClock shutdown("runtime", clock, [&](std::string_view line) { lines.emplace_back(line); });
  clock.advance(12ms + 999us);
  shutdown.step("startup and model load", true);
  clock.advance(250ms);
  shutdown.step("runtime drain", false);
  shutdown.step("Mac link", true);
  shutdown.done();
  EXPECT_EQ(lines, (std::vector<std::string>{"SHUTDOWN: runtime startup and model load 12 ms",
                                             "SHUTDOWN: runtime runtime drain 250 ms (gave up at its limit)",
                                             "SHUTDOWN: runtime Mac link 0 ms", "SHUTDOWN: runtime done in 262 ms"}));
}

class ShutdownWait : public ::testing::Test {
 protected:
  // Starts a wait of 200 ms on a step that ends when the test says so.
  platform::async::Task<bool> startWait() {
    auto task = platform::async::spawn(main.executor(), [this]() -> Async<bool> {
      auto waiting = Shutdown::wait(main, clock, 200ms, [this]() -> Async<void> {
        ++stepsStarted;
        auto held = platform::async::withCheckedContinuation<void>([this](CheckedContinuation<void> c) { release.emplace(c); });
        co_await held;
        ++stepsEnded;
      });
      co_return co_await waiting;
    });
    main.runPending();
    return task;
  }

  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  platform::ManualClock clock;
  std::optional<CheckedContinuation<void>> release;
  int stepsStarted = 0, stepsEnded = 0;
};

TEST_F(ShutdownWait, AStepThatEndsFirstWinsAndTheLimitStillRunsOut) {
  auto task = startWait();
  ASSERT_TRUE(release);
  clock.advance(199ms);
  main.runPending();
  EXPECT_FALSE(task.isFinished());
  release->resume();
  ASSERT_TRUE(main.runUntil([&] { return task.isFinished(); }));
  EXPECT_TRUE(task.wait());
  clock.advance(1s);  // the limit's late answer changes nothing
  main.runPending();
  EXPECT_EQ(stepsEnded, 1);
}

// The limit's sleep goes with a step that ended first, though the clock never reaches the limit
// (a sleep left on the clock would hold its task for ever: a leak under LeakSanitizer).
TEST_F(ShutdownWait, AStepThatEndsFirstTakesTheLimitsSleepWithIt) {
  auto task = startWait();
  ASSERT_TRUE(release);
  release->resume();
  ASSERT_TRUE(main.runUntil([&] { return task.isFinished(); }));
  EXPECT_TRUE(task.wait());
  main.runPending();
  EXPECT_EQ(stepsEnded, 1);
}

TEST_F(ShutdownWait, TheLimitWinsAndTheStepRunsOnToItsEnd) {
  auto task = startWait();
  clock.advance(200ms);
  ASSERT_TRUE(main.runUntil([&] { return task.isFinished(); }));
  EXPECT_FALSE(task.wait());
  EXPECT_EQ(stepsEnded, 0);
  release->resume();  // not cancelled: it ends later, and its answer is ignored
  main.runPending();
  EXPECT_EQ(stepsStarted, 1);
  EXPECT_EQ(stepsEnded, 1);
}

TEST_F(ShutdownWait, TheLimitCountsFromTheCallNotFromWhenItsTaskRuns) {
  auto task = platform::async::spawn(main.executor(), [this]() -> Async<bool> {
    auto waiting = Shutdown::wait(main, clock, 200ms, [this]() -> Async<void> {
      auto held = platform::async::withCheckedContinuation<void>([this](CheckedContinuation<void> c) { release.emplace(c); });
      co_await held;
    });
    // The main thread is busy until the limit has passed, before either of the wait's tasks runs.
    main.queue().async([this] { clock.advance(200ms); });
    co_return co_await waiting;
  });
  ASSERT_TRUE(main.runUntil([&] { return task.isFinished(); }));
  EXPECT_FALSE(task.wait());
  release->resume();
  main.runPending();
}

TEST_F(ShutdownWait, AStepEndingAtTheLimitResolvesTheWaitOnce) {
  for (int round = 0; round < 200; ++round) {
    stepsEnded = 0;
    auto task = startWait();
    ASSERT_TRUE(release);
    // The step's end and the limit come at the same moment, from two threads.
    std::thread ender([this] { release->resume(); });
    clock.advance(200ms);
    ender.join();
    ASSERT_TRUE(main.runUntil([&] { return task.isFinished(); }));
    (void)task.wait();  // either answer; a second one would stop the program
    clock.advance(1s);
    main.runPending();
    EXPECT_EQ(stepsEnded, 1);
    release.reset();
  }
}

}  // namespace
}  // namespace tamsel::app
