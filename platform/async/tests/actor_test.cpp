#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/async/actor.h"
#include "platform/async/continuation.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"

namespace tamsel::platform::async {
namespace {

// An actor whose methods check that no other body runs beside them, before and after a suspension.
class Counter : public Actor {
 public:
  Counter() : Actor("test.counter") {}

  Async<int> increment() {
    co_await enter();
    enterBody();
    const int seen = value_;
    leaveBody();
    // A suspension inside the method: other bodies may run here (the actor is reentrant).
    co_await withCheckedContinuation<void>([this](CheckedContinuation<void> resume) { executor().post([resume]() mutable { resume.resume(); }); });
    enterBody();
    value_ = value_ + 1;
    (void)seen;
    const int now = value_;
    leaveBody();
    co_return now;
  }
  bool overlapped() const { return overlapped_; }
  bool ranOffTheActor() const { return offActor_; }

 private:
  void enterBody() {
    if (inside_.fetch_add(1) != 0) overlapped_ = true;
    if (!isCurrent()) offActor_ = true;
  }
  void leaveBody() { inside_.fetch_sub(1); }

  int value_ = 0;
  std::atomic<int> inside_ = 0;
  std::atomic<bool> overlapped_ = false;
  std::atomic<bool> offActor_ = false;
};

TEST(Actor, NeverRunsTwoBodiesAtOnceAndResumesCallersOnTheirOwnExecutor) {
  Counter counter;
  constexpr int kTasks = 64, kCalls = 50;
  std::atomic<int> callersOffPool = 0;
  std::vector<Task<int>> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.push_back(detached([&]() -> Async<int> {
      int last = 0;
      for (int i = 0; i < kCalls; ++i) {
        last = co_await counter.increment();
        if (counter.isCurrent() || !Executor::pool().isCurrent()) ++callersOffPool;
      }
      co_return last;
    }));
  }
  int highest = 0;
  for (auto& task : tasks) highest = std::max(highest, task.wait());
  EXPECT_EQ(highest, kTasks * kCalls);  // no increment lost
  EXPECT_FALSE(counter.overlapped());
  EXPECT_FALSE(counter.ranOffTheActor());
  EXPECT_EQ(callersOffPool, 0);
}

TEST(Actor, AMainActorTaskCallsIntoAnActorAndComesBackToTheMainThread) {
  MainQueue queue;
  MainActor main(queue);
  Counter counter;
  std::vector<bool> onMain;
  auto task = spawn(main.executor(), [&]() -> Async<int> {
    onMain.push_back(main.isCurrent());
    const int value = co_await counter.increment();
    onMain.push_back(main.isCurrent());
    co_await main.enter();  // already there: no hop
    co_return value;
  });
  ASSERT_TRUE(main.runUntil([&] { return task.isFinished(); }));
  EXPECT_EQ(task.wait(), 1);
  EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
}

// A state that another thread changes without queueing anything on the main queue still ends the
// wait: with the bound as the only other way out, a missed change would hold the test for an hour,
// past ctest's timeout.
TEST(Actor, RunUntilSeesAStateChangedOffTheMainQueue) {
  MainQueue queue;
  MainActor main(queue);
  std::atomic<int> looks{0};
  std::atomic<bool> set{false};
  std::thread setter([&] {
    while (looks.load() == 0) std::this_thread::yield();  // once the wait has begun
    set = true;
  });
  EXPECT_TRUE(main.runUntil([&] {
    ++looks;
    return set.load();
  }, std::chrono::hours(1)));
  setter.join();
}

}  // namespace
}  // namespace tamsel::platform::async
