// The shutdown's timing lines and its race of a step against a limit, on a manual clock.
#include <optional>
#include <string>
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

}  // namespace
}  // namespace tamsel::app
