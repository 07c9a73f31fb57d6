#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "player/cast/cast_captions_demand.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using Demand = AirPlayCaptionDemand;
using DemandFailure = Demand::Failure;

// A generator the test drives: each call waits until the test answers it.
struct FakeGenerator {
  struct Call {
    double lower;
    async::CheckedContinuation<Demand::Cues> answer;
  };
  std::mutex mutex;
  std::vector<Call> calls;
  std::vector<double> started;

  Demand::Generate generate() {
    return [this](AirPlaySubtitleSegmentPlan::Interval interval) -> async::Async<Demand::Cues> {
      auto wait = async::withCheckedContinuation<Demand::Cues>([this, interval](auto answer) {
        std::lock_guard lock(mutex);
        started.push_back(interval.lower);
        calls.push_back({interval.lower, std::move(answer)});
      });
      Demand::Cues cues = co_await wait;
      co_return cues;
    };
  }
  // Waits (bounded) until `count` generations have started in all.
  bool awaitStarted(std::size_t count) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (started.size() >= count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Answers the pending generation with one cue of `text` at its start.
  void answer(std::string text) {
    Call call = take();
    call.answer.resume(std::vector{*AirPlaySubtitleCue::make(call.lower, call.lower + 1, std::move(text))});
  }
  void fail() { take().answer.resume(std::unexpected(AirPlayGeneratedCaptionsFailure::unavailable)); }
  Call take() {
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls.size(), 1u);  // one generation at a time
    Call call = std::move(calls.front());
    calls.erase(calls.begin());
    return call;
  }
};

class DemandTest : public ::testing::Test {
 protected:
  void make(Demand::Limits limits = {}) { demand = *Demand::make(*AirPlaySubtitleSegmentPlan::make(60, 6), limits, generator.generate()); }
  async::Task<Demand::Result> ask(std::int64_t index) {
    auto held = demand;
    return async::detached([held, index] { return held->webVTT(index); });
  }
  // Waits (bounded) until `count` requests wait in the demand.
  void awaitWaiting(std::size_t count) {
    for (int i = 0; i < 2000; ++i) {
      if (async::detached([held = demand] { return held->waitingRequests(); }).wait() == count) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "never " << count << " waiting";
  }
  // Stops the demand and waits until its generation tasks have let go of it.
  void TearDown() override {
    if (!demand) return;
    async::detached([held = demand] { return held->stop(); }).wait();
    std::weak_ptr<Demand> gone = demand;
    demand.reset();
    for (int i = 0; i < 2000 && !gone.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(gone.expired());
  }
  static bool failedWith(const Demand::Result& result, DemandFailure failure) {
    return !result && std::holds_alternative<DemandFailure>(result.error()) && std::get<DemandFailure>(result.error()) == failure;
  }
  static std::string cueText(const Demand::Result& result) {
    if (!result) return "<error>";
    return result->substr(result->rfind('\n', result->size() - 3) + 1, result->size() - result->rfind('\n', result->size() - 3) - 3);
  }

  FakeGenerator generator;
  std::shared_ptr<Demand> demand;
};

TEST_F(DemandTest, LimitsBelowOneAreRefused) {
  const auto plan = *AirPlaySubtitleSegmentPlan::make(60, 6);
  for (Demand::Limits limits : {Demand::Limits{0, 1, 1, 1}, Demand::Limits{1, 0, 1, 1}, Demand::Limits{1, 1, 0, 1},
                                Demand::Limits{1, 1, 1, 0}}) {
    EXPECT_EQ(Demand::make(plan, limits, generator.generate()).error(), DemandFailure::invalidLimits);
  }
  make();
  EXPECT_EQ(std::get<AirPlaySubtitleFailure>(ask(10).wait().error()), AirPlaySubtitleFailure::invalidIndex);
}

TEST_F(DemandTest, OneGenerationAtATimeNewestRequestFirstAndCached) {
  make();
  auto five = ask(5);
  ASSERT_TRUE(generator.awaitStarted(1));
  auto sameFive = ask(5);
  auto six = ask(6);
  awaitWaiting(3);
  auto seven = ask(7);
  awaitWaiting(4);
  auto sixAgain = ask(6);  // moves 6 before 7
  awaitWaiting(5);
  generator.answer("five");
  EXPECT_EQ(cueText(five.wait()), "five");
  ASSERT_TRUE(sameFive.wait().has_value());
  EXPECT_EQ(*five.wait(), *sameFive.wait());
  ASSERT_TRUE(generator.awaitStarted(2));
  generator.answer("six");
  ASSERT_TRUE(generator.awaitStarted(3));
  generator.answer("seven");
  EXPECT_EQ(cueText(six.wait()), "six");
  EXPECT_EQ(cueText(sixAgain.wait()), "six");
  EXPECT_EQ(cueText(seven.wait()), "seven");
  EXPECT_EQ(generator.started, (std::vector<double>{30, 36, 42}));
  EXPECT_EQ(cueText(ask(6).wait()), "six");  // cached: no new generation
  EXPECT_EQ(generator.started.size(), 3u);
}

TEST_F(DemandTest, BoundsRefuseWithoutChangingAnything) {
  make({.maximumQueuedSegments = 1, .maximumWaiters = 3, .maximumCachedSegments = 4096, .maximumCachedBytes = 16777216});
  auto first = ask(0);
  ASSERT_TRUE(generator.awaitStarted(1));
  generator.answer("zero");
  ASSERT_TRUE(first.wait().has_value());
  auto active = ask(1);
  ASSERT_TRUE(generator.awaitStarted(2));
  auto queued = ask(2);
  awaitWaiting(2);
  EXPECT_TRUE(failedWith(ask(3).wait(), DemandFailure::queueFull));
  auto queuedAgain = ask(2);  // already queued: accepted
  awaitWaiting(3);
  EXPECT_TRUE(failedWith(ask(2).wait(), DemandFailure::tooManyWaiters));  // three wait already
  EXPECT_EQ(cueText(ask(0).wait()), "zero");                        // cached: no bound applies
  generator.answer("one");
  ASSERT_TRUE(generator.awaitStarted(3));
  generator.answer("two");
  EXPECT_EQ(cueText(queued.wait()), "two");
  EXPECT_EQ(cueText(queuedAgain.wait()), "two");
  EXPECT_EQ(cueText(active.wait()), "one");
}

TEST_F(DemandTest, CancellingARequestDropsItsQueuedIndexButNotItsGeneration) {
  make();
  auto active = ask(1);
  ASSERT_TRUE(generator.awaitStarted(1));
  auto queued = ask(2);
  awaitWaiting(2);
  queued.cancel();
  active.cancel();
  EXPECT_TRUE(!queued.wait() && std::holds_alternative<async::CancellationError>(queued.wait().error()));
  EXPECT_TRUE(!active.wait() && std::holds_alternative<async::CancellationError>(active.wait().error()));
  generator.answer("one");  // the active generation still finishes and is cached
  EXPECT_EQ(cueText(ask(1).wait()), "one");
  EXPECT_EQ(generator.started, std::vector<double>{6});  // index 2 left the queue
}

TEST_F(DemandTest, FailuresReachEveryWaiterAndAreNotRemembered) {
  make({.maximumQueuedSegments = 16, .maximumWaiters = 64, .maximumCachedSegments = 4096, .maximumCachedBytes = 60});
  auto a = ask(0);
  auto b = ask(0);
  ASSERT_TRUE(generator.awaitStarted(1));
  awaitWaiting(2);
  generator.fail();
  for (auto* task : {&a, &b}) {
    const auto result = task->wait();
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<AirPlayGeneratedCaptionsFailure>(result.error()), AirPlayGeneratedCaptionsFailure::unavailable);
  }
  auto again = ask(0);
  ASSERT_TRUE(generator.awaitStarted(2));
  generator.answer("a text longer than what is left of the sixty-byte budget");
  EXPECT_TRUE(failedWith(again.wait(), DemandFailure::cacheFull));
}

TEST_F(DemandTest, StopFailsWaitersAndEveryLaterRequest) {
  make();
  auto cached = ask(0);
  ASSERT_TRUE(generator.awaitStarted(1));
  generator.answer("zero");
  ASSERT_TRUE(cached.wait().has_value());
  auto waiting = ask(1);
  ASSERT_TRUE(generator.awaitStarted(2));
  async::detached([held = demand] { return held->stop(); }).wait();
  EXPECT_TRUE(failedWith(waiting.wait(), DemandFailure::stopped));
  EXPECT_TRUE(failedWith(ask(0).wait(), DemandFailure::stopped));
  generator.answer("late");  // the cancelled generation's result is dropped
}

}  // namespace
}  // namespace tamsel::player
