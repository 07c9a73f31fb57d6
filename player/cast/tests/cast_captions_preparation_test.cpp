// The preparation deadline on a private main actor and a clock the test drives; the operation is a
// real preparation of generated captions over substitute steps, held until the test lets it go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/async/main_actor.h"
#include "platform/async/main_queue.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "player/cast/cast_captions_preparation.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using Preparation = AirPlayCaptionPreparation;
using Captions = AirPlayGeneratedCaptions;
using Prepared = std::expected<std::shared_ptr<Captions>, Captions::Error>;
using namespace std::chrono_literals;

class PreparationTest : public ::testing::Test {
 protected:
  // A preparation that waits for `release` (a continuation the test resumes), then succeeds or fails.
  Preparation::Operation operation(bool fails = false) {
    return [this, fails]() -> async::Async<Prepared> { return prepareHeld(this, fails); };
  }
  static async::Async<Prepared> prepareHeld(PreparationTest* test, bool fails) {
    ++test->started;
    auto wait = async::withCheckedContinuation<bool>([test](auto answer) { test->release.emplace(std::move(answer)); });
    const bool go = co_await wait;
    if (!go) co_return std::unexpected(async::CancellationError{});
    if (fails) co_return std::unexpected(AirPlayGeneratedCaptionsFailure::unavailable);
    // In a task of its own, which the worker's cancellation does not reach: captions that arrive
    // however late.
    auto preparing = async::detached([test] {
      Captions::Request request{.url = "http://origin/m.m3u8",
                                .lanes = {Captions::Lane{6, cues, [test, alive = test->alive] { return stopLane(test); }}},
                                .onFailure = {}};
      return Captions::prepare(std::move(request), dependencies(),
                               std::make_shared<AirPlayCaptionDiagnostics>(test->captionClock), test->captionClock);
    });
    auto prepared = co_await preparing.value();
    co_return prepared;
  }
  static async::Async<Captions::Lane::Cues> cues(Captions::Interval) { co_return std::vector<AirPlaySubtitleCue>{}; }
  static async::Async<void> stopLane(PreparationTest* test) {
    ++test->laneStops;
    co_return;
  }
  static async::Async<std::expected<Captions::Source, AirPlayCaptionManifest::Error>> source(std::string url) {
    co_return Captions::Source{"#EXTM3U", url, {}, {}, 6};
  }
  static async::Async<void> noStop() { co_return; }
  static Captions::Dependencies dependencies() {
    return {.loadSource = source,
            .validateAnchor = [](auto, auto) -> std::expected<void, AirPlayCaptionZeroAnchor::Failure> { return {}; },
            .startTransport = [](const Captions::Source&, std::shared_ptr<AirPlayCaptionDemand>)
                -> std::expected<Captions::Transport, AirPlayCaptionHLS::StartError> { return Captions::Transport{"u", noStop}; }};
  }

  async::Task<Preparation::Result> run(platform::Clock::Duration timeout, Preparation::Operation op) {
    return async::spawn(main.executor(), [this, timeout, op = std::move(op)] { return preparation->run(timeout, op); });
  }
  void runMain() { main.runPending(); }
  // Lets the held operation go on, and runs everything until `done`.
  // (Work ends on the pool too, which does not wake the main actor: poll, bounded.)
  bool settle(const std::function<bool()>& done) {
    for (int i = 0; i < 10000; ++i) {
      main.runPending();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return done();
  }
  void letGo(bool go = true) {
    ASSERT_TRUE(release);
    auto answer = std::move(*release);
    release.reset();
    answer.resume(go);
  }
  static bool cancelledResult(const Preparation::Result& result) {
    return !result && std::holds_alternative<async::CancellationError>(result.error());
  }
  bool finishOnMain(Preparation::Result result) {
    bool answer = false;
    auto task = async::spawn(main.executor(), [&]() -> async::Async<void> {
      answer = preparation->finish(result);
      co_return;
    });
    settle([&] { return task.isFinished(); });
    return answer;
  }
  void TearDown() override {
    if (release) letGo(false);
    // Every task that held a lane (preparation, stop sequence, release) has ended.
    EXPECT_TRUE(settle([&] { return alive.use_count() == 1; }));
  }

  platform::MainQueue queue;
  async::MainActor main{queue};
  platform::ManualClock clock;
  platform::ManualClock captionClock;
  std::shared_ptr<Preparation> preparation = Preparation::make(main, clock);
  std::optional<async::CheckedContinuation<bool>> release;
  std::atomic<int> started = 0;
  std::atomic<int> laneStops = 0;
  std::shared_ptr<int> alive = std::make_shared<int>();
};

TEST_F(PreparationTest, TimeoutsOutsideTheirRangeFailAtOnceStartingNothing) {
  for (const auto timeout : {0s, -1s, 121s}) {
    auto task = run(timeout, operation());
    ASSERT_TRUE(settle([&] { return task.isFinished(); }));
    EXPECT_TRUE(cancelledResult(task.wait()));
  }
  EXPECT_EQ(started, 0);
  EXPECT_EQ(clock.pendingWakes(), 0u);
  auto accepted = run(120s, operation());
  ASSERT_TRUE(settle([&] { return release.has_value(); }));
  letGo();
  ASSERT_TRUE(settle([&] { return accepted.isFinished(); }));
  const auto result = accepted.wait();
  ASSERT_TRUE(result);
  clock.advance(200s);  // the deadline was cancelled: nothing happens
  runMain();
  EXPECT_EQ(laneStops, 0);
  async::detached([c = *result] { return c->stop(); }).wait();
}

TEST_F(PreparationTest, ALateResultIsStoppedAfterTheDeadline) {
  auto task = run(120s, operation());
  ASSERT_TRUE(settle([&] { return release.has_value() && clock.pendingWakes() == 1; }));
  clock.advance(119s);
  runMain();
  EXPECT_FALSE(task.isFinished());
  clock.advance(1s);
  ASSERT_TRUE(settle([&] { return task.isFinished(); }));
  const auto result = task.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(std::get<Preparation::Failure>(result.error()), Preparation::Failure::timedOut);
  // The worker was cancelled; a preparation that finishes anyway is stopped, never handed over.
  letGo();
  ASSERT_TRUE(settle([&] { return laneStops == 1; }));
}

TEST_F(PreparationTest, ASecondRunFailsAndTheFirstGoesOn) {
  auto first = run(60s, operation());
  ASSERT_TRUE(settle([&] { return release.has_value(); }));
  auto second = run(60s, operation());
  ASSERT_TRUE(settle([&] { return second.isFinished(); }));
  EXPECT_TRUE(cancelledResult(second.wait()));
  EXPECT_FALSE(first.isFinished());
  letGo(true);
  ASSERT_TRUE(settle([&] { return first.isFinished(); }));
  ASSERT_TRUE(first.wait());
  async::detached([c = *first.wait()] { return c->stop(); }).wait();
}

TEST_F(PreparationTest, FinishCancelsAWaitingRunOnceAndBeforeRunFinishesTheObject) {
  auto task = run(60s, operation());
  ASSERT_TRUE(settle([&] { return release.has_value(); }));
  EXPECT_TRUE(finishOnMain(std::unexpected(async::CancellationError{})));
  EXPECT_FALSE(finishOnMain(std::unexpected(async::CancellationError{})));
  ASSERT_TRUE(settle([&] { return task.isFinished(); }));
  EXPECT_TRUE(cancelledResult(task.wait()));
  letGo();  // the late captions are stopped
  ASSERT_TRUE(settle([&] { return laneStops == 1; }));

  preparation = Preparation::make(main, clock);
  EXPECT_FALSE(finishOnMain(std::unexpected(async::CancellationError{})));
  auto late = run(60s, operation());
  ASSERT_TRUE(settle([&] { return late.isFinished(); }));
  EXPECT_TRUE(cancelledResult(late.wait()));
}

TEST_F(PreparationTest, CancellingTheWaitingTaskFinishesTheObject) {
  auto task = run(60s, operation());
  ASSERT_TRUE(settle([&] { return release.has_value(); }));
  task.cancel();
  ASSERT_TRUE(settle([&] { return task.isFinished(); }));
  EXPECT_TRUE(cancelledResult(task.wait()));
  EXPECT_FALSE(finishOnMain(std::unexpected(async::CancellationError{})));  // already finished
  letGo();
  ASSERT_TRUE(settle([&] { return laneStops == 1; }));

  // From a task that is already cancelled: nothing starts.
  preparation = Preparation::make(main, clock);
  const int before = started;
  auto cancelled = run(60s, operation());
  cancelled.cancel();  // before the main actor first runs it
  ASSERT_TRUE(settle([&] { return cancelled.isFinished(); }));
  EXPECT_TRUE(cancelledResult(cancelled.wait()));
  EXPECT_EQ(started, before);
}

TEST_F(PreparationTest, AFailingOperationGivesItsErrorAndCancelsTheDeadline) {
  auto task = run(60s, operation(true));
  ASSERT_TRUE(settle([&] { return release.has_value(); }));
  letGo();
  ASSERT_TRUE(settle([&] { return task.isFinished(); }));
  const auto result = task.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(std::get<AirPlayGeneratedCaptionsFailure>(result.error()), AirPlayGeneratedCaptionsFailure::unavailable);
}

}  // namespace
}  // namespace tamsel::player
