#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/async/continuation.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"

namespace tamsel::platform::async {
namespace {

TEST(Continuation, ResumedFromAnotherThreadWakesItsAwaiterOnTheAwaitersExecutor) {
  MainQueue queue;
  MainActor main(queue);
  std::optional<CheckedContinuation<std::string>> held;
  std::atomic<bool> handedOver = false;
  bool resumedOnMain = false;
  auto task = spawn(main.executor(), [&]() -> Async<std::string> {
    std::string reply = co_await withCheckedContinuation<std::string>([&](CheckedContinuation<std::string> c) {
      held.emplace(c);
      handedOver = true;
    });
    resumedOnMain = main.isCurrent();
    co_return reply;
  });
  main.runPending();
  ASSERT_TRUE(handedOver);
  EXPECT_TRUE(held->isPending());
  std::thread([&] { held->resume("ready"); }).join();
  EXPECT_FALSE(held->isPending());
  EXPECT_FALSE(task.isFinished());  // the resumption waits for the main actor
  ASSERT_TRUE(main.runUntil([&] { return task.isFinished(); }));
  EXPECT_TRUE(resumedOnMain);
  EXPECT_EQ(task.wait(), "ready");
}

TEST(ContinuationDeathTest, ASecondResumeStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the pool's threads do not survive a bare fork
  EXPECT_DEATH(
      {
        MainQueue queue;
        MainActor main(queue);
        auto task = spawn(main.executor(), []() -> Async<void> {
          co_await withCheckedContinuation<void>([](CheckedContinuation<void> c) {
            c.resume();
            c.resume();  // on the main thread, before the first resumption can run
          });
        });
        main.runPending();
      },
      "resumed at most once");
}

TEST(Continuation, AResumeDuringTheBodyWaitsUntilTheBodyHasReturned) {
  // On the pool, a resume posted during the body would let another thread run (and end) the frame
  // while the body, inside the frame's await_suspend, still runs: the frame must go on only after.
  std::atomic<bool> frameRan = false;
  std::atomic<bool> ranDuringBody = false;
  std::atomic<bool> bodyDone = false;
  auto task = detached([&]() -> Async<int> {
    const int value = co_await withCheckedContinuation<int>([&](CheckedContinuation<int> c) {
      c.resume(5);
      // Long enough for any pool thread to pick up a posted resumption.
      for (int spin = 0; spin < 200 && !frameRan; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ranDuringBody = frameRan.load();
      bodyDone = true;
    });
    frameRan = true;
    co_return value;
  });
  EXPECT_EQ(task.wait(), 5);
  while (!bodyDone) std::this_thread::yield();
  EXPECT_FALSE(ranDuringBody);
}

TEST(Continuation, TwoRacingRepliesWithAOnceFlagResumeTheWaiterExactlyOnce) {
  // A request answered by whichever of two tasks comes first (a reply and a timeout); the loser
  // finds the flag taken. Under a stress loop, with both racers on the pool.
  for (int round = 0; round < 500; ++round) {
    std::atomic<int> resumes = 0;
    auto waiter = detached([&]() -> Async<int> {
      co_return co_await withCheckedContinuation<int>([&](CheckedContinuation<int> c) {
        auto replied = std::make_shared<std::atomic<bool>>(false);
        for (int racer = 1; racer <= 2; ++racer) {
          detached([c, replied, racer, &resumes]() mutable -> Async<void> {
            if (!replied->exchange(true)) {
              ++resumes;
              c.resume(racer);
            }
            co_return;
          });
        }
      });
    });
    const int winner = waiter.wait();
    EXPECT_TRUE(winner == 1 || winner == 2);
    EXPECT_EQ(resumes, 1);
  }
}

TEST(WaiterList, ResumesEveryWaiterTogetherInTheOrderAdded) {
  MainQueue queue;
  MainActor main(queue);
  WaiterList<int> waiters;
  std::vector<std::string> order;
  std::vector<Task<void>> tasks;
  for (const char* name : {"a", "b", "c"}) {
    tasks.push_back(spawn(main.executor(), [&, name]() -> Async<void> {
      const int value = co_await withCheckedContinuation<int>([&](CheckedContinuation<int> c) { waiters.add(c); });
      order.push_back(name + std::to_string(value));
    }));
  }
  main.runPending();
  EXPECT_EQ(waiters.size(), 3u);
  waiters.resumeAll(7);
  EXPECT_TRUE(waiters.empty());
  main.runPending();
  EXPECT_EQ(order, (std::vector<std::string>{"a7", "b7", "c7"}));
}

}  // namespace
}  // namespace tamsel::platform::async
