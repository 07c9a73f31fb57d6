#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/async/async_stream.h"
#include "platform/async/main_actor.h"
#include "platform/async/sleep.h"
#include "platform/async/task.h"

namespace tamsel::platform::async {
namespace {

using namespace std::chrono_literals;

// A private main actor driven by the test, and a clock the test moves.
struct MainFixture : ::testing::Test {
  MainQueue queue;
  MainActor main{queue};
  ManualClock clock;
};

using TaskTest = MainFixture;

Async<int> twice(int value) { co_return 2 * value; }

TEST_F(TaskTest, RunsOnItsExecutorAndGivesItsValueToAwaiters) {
  std::vector<std::string> steps;
  auto inner = spawn(main.executor(), [&]() -> Async<int> {
    steps.push_back(main.isCurrent() ? "inner on main" : "inner elsewhere");
    co_return co_await twice(21);
  });
  auto outer = detached([&, inner]() -> Async<std::string> {
    const int value = co_await inner.value();
    co_return std::to_string(value) + (Executor::pool().isCurrent() ? " on the pool" : " elsewhere");
  });
  EXPECT_TRUE(steps.empty());  // nothing runs before the main actor is driven
  ASSERT_TRUE(main.runUntil([&] { return inner.isFinished(); }));
  EXPECT_EQ(steps, std::vector<std::string>{"inner on main"});
  EXPECT_EQ(outer.wait(), "42 on the pool");
}

TEST_F(TaskTest, ABodysExceptionReachesWhoeverAwaitsTheValue) {
  auto failing = spawn(main.executor(), []() -> Async<int> {
    throw std::runtime_error("no model");
    co_return 0;
  });
  std::string caught;
  auto awaiting = spawn(main.executor(), [&]() -> Async<void> {
    try {
      co_await failing.value();
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
  });
  ASSERT_TRUE(main.runUntil([&] { return awaiting.isFinished(); }));
  EXPECT_EQ(caught, "no model");
  EXPECT_THROW(failing.wait(), std::runtime_error);
}

// An error nobody reads is reported once, when the task's last handle goes, naming where the task
// was spawned; one that is read (wait() or value()) is not.
TEST_F(TaskTest, AnErrorNobodyReadIsReportedOnceWithTheTasksName) {
  std::vector<std::string> lines;
  setTaskErrorSink([&lines](std::string_view line) { lines.emplace_back(line); });
  {
    auto read = spawn(main.executor(), []() -> Async<int> {
      throw std::runtime_error("read by wait");
      co_return 0;
    });
    main.runPending();
    EXPECT_THROW(read.wait(), std::runtime_error);
  }
  const int spawnedAt = __LINE__ + 1;
  spawn(main.executor(), []() -> Async<void> {
    throw std::invalid_argument("nobody looked");
    co_return;
  });
  main.runPending();
  setTaskErrorSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("AnErrorNobodyReadIsReportedOnceWithTheTasksName"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("(task_test.cpp:" + std::to_string(spawnedAt) + ")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("ended with an error nobody read: std::invalid_argument: nobody looked"), std::string::npos)
      << lines[0];
}

TEST_F(TaskTest, SleepWaitsForItsClockAndResumesOnTheTasksExecutor) {
  int woke = 0;
  bool onMain = false;
  auto task = spawn(main.executor(), [&]() -> Async<void> {
    auto slept = co_await sleep(33ms, clock);
    woke += slept.has_value() ? 1 : 100;
    onMain = main.isCurrent();
    slept = co_await sleep(0ms, clock);  // already due: still a suspension, still on main
    woke += slept.has_value() ? 1 : 100;
  });
  main.runPending();
  clock.advance(32ms);
  main.runPending();
  EXPECT_EQ(woke, 0);
  clock.advance(1ms);
  EXPECT_EQ(woke, 0);  // the wake-up is queued on the main actor, not run on the clock's thread
  main.runPending();
  EXPECT_EQ(woke, 2);
  EXPECT_TRUE(onMain);
  EXPECT_TRUE(task.isFinished());
}

Async<std::expected<void, CancellationError>> sleepAnHour(ManualClock& clock) { co_return co_await sleep(1h, clock); }
Async<void> doNothing() { co_return; }

TEST_F(TaskTest, CancellingDuringASleepEndsItAtOnceAndRunsTheHandlerOnce) {
  std::atomic<int> handlerRuns = 0;
  std::string outcome;
  auto task = spawn(main.executor(), [&]() -> Async<void> {
    // Named coroutines, not lambdas called in place: g++ 12 (README.md).
    auto sleeping = sleepAnHour(clock);
    auto slept = co_await withCancellationHandler(std::move(sleeping), [&] { ++handlerRuns; });
    outcome = slept ? "slept" : slept.error().description();
    if (!isCancelled()) co_return;
    // Once cancelled, every later wait reports it at once and new handlers run at once.
    auto again = co_await sleep(1h, clock);
    outcome += again ? " slept" : " again";
    auto nothing = doNothing();
    co_await withCancellationHandler(std::move(nothing), [&] { handlerRuns += 10; });
  });
  main.runPending();
  EXPECT_EQ(clock.pendingWakes(), 1u);
  task.cancel();
  task.cancel();  // a second cancel changes nothing
  EXPECT_EQ(handlerRuns, 1);  // on the cancelling thread, at once
  main.runPending();
  EXPECT_TRUE(task.isFinished());
  EXPECT_EQ(outcome, "cancelled again");
  EXPECT_EQ(handlerRuns, 11);
  EXPECT_TRUE(task.isCancelled());
}

TEST_F(TaskTest, ATaskCancelledBeforeItsFirstStepStopsAtItsFirstCheck) {
  int pastCheck = 0;
  auto task = spawn(main.executor(), [&]() -> Async<void> {
    if (isCancelled()) co_return;
    ++pastCheck;
  });
  task.cancel();
  main.runPending();
  EXPECT_TRUE(task.isFinished());
  EXPECT_EQ(pastCheck, 0);
  EXPECT_FALSE(isCancelled());  // outside any task
}

TEST_F(TaskTest, ASecondStartReplacesAndCancelsTheFirst) {
  // The shape of a component's stored task: starting again cancels the running one, whose sleep ends.
  std::vector<std::string> ends;
  std::optional<Task<void>> current;
  auto start = [&](std::string name) {
    if (current) current->cancel();
    current = spawn(main.executor(), [&, name]() -> Async<void> {
      if (!co_await sleep(2s, clock)) {
        ends.push_back(name + " cancelled");
        co_return;
      }
      ends.push_back(name + " fired");
    });
  };
  start("first");
  main.runPending();
  clock.advance(1s);
  start("second");
  main.runPending();
  clock.advance(2s);
  main.runPending();
  EXPECT_EQ(ends, (std::vector<std::string>{"first cancelled", "second fired"}));
}

TEST(TaskOnRealLoop, StreamsSleepsAndCancellationRunOnTheMainActorsOwnLoop) {
  // The program's shape: the main actor runs as a blocking loop on its thread, work arrives from
  // the pool, and a task ends the loop when it is done.
  MainQueue queue;
  MainActor main(queue);
  auto [events, writer] = AsyncStream<int>::make();
  std::vector<int> seen;
  bool sleeperCancelled = false;
  auto sleeper = spawn(main.executor(), [&]() -> Async<void> {
    sleeperCancelled = !(co_await sleep(1h, Clock::monotonic()));
  });
  auto reader = spawn(main.executor(), [&]() -> Async<void> {
    while (auto event = co_await events.next()) seen.push_back(*event);
    (void)co_await sleep(1ms, Clock::monotonic());
    sleeper.cancel();
    co_await sleeper.value();
    main.stop();
  });
  detached([writer = std::move(writer)]() -> Async<void> {
    for (int i = 0; i < 5; ++i) writer.yield(i);
    co_return;  // the writer goes with this task, which ends the stream
  });
  std::thread loop([&] { main.run(); });
  loop.join();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(sleeperCancelled);
  EXPECT_TRUE(reader.isFinished());
}

TEST(TaskOnRealClock, SleepsOnTheMonotonicAndContinuousClocks) {
  // Real timers with a short wait: the bound only checks that the sleep waited and was woken.
  for (Clock* clock : {&Clock::monotonic(), &Clock::continuous()}) {
    const auto start = clock->now();
    auto task = detached([clock]() -> Async<bool> { co_return (co_await sleep(5ms, *clock)).has_value(); });
    EXPECT_TRUE(task.wait());
    EXPECT_GE(clock->now() - start, 5ms);
  }
}

TEST(TaskStress, CancellationRacingAWakeUpResumesExactlyOnce) {
  // Many sleeps whose clock fires while another thread cancels: each task ends once, either way.
  for (int round = 0; round < 300; ++round) {
    ManualClock clock;
    std::atomic<int> ends = 0;
    auto task = detached([&]() -> Async<void> {
      (void)co_await sleep(1ms, clock);
      ++ends;
    });
    while (clock.pendingWakes() == 0 && !task.isFinished()) std::this_thread::yield();
    std::thread canceller([&] { task.cancel(); });
    clock.advance(1ms);
    canceller.join();
    task.wait();
    EXPECT_EQ(ends, 1);
  }
}

}  // namespace
}  // namespace tamsel::platform::async
