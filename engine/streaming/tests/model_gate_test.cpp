#include "engine/streaming/model_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/async/actor.h"
#include "platform/async/task.h"

namespace tamsel::engine {
namespace {

using State = ModelGate::State;

// Waits (yielding the thread, never sleeping) until `ready` holds; the gate's state is what it watches.
void waitFor(const std::function<bool()>& ready) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready()) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the gate never reached the awaited state";
    std::this_thread::yield();
  }
}

// The order in which bodies entered the model, from any thread.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> read() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

class ModelGateTest : public ::testing::Test {
 protected:
  platform::ManualClock clock;
  ModelGate gate{clock};
};

TEST_F(ModelGateTest, AnOpenSessionHoldsBackABackgroundBatchUntilItEnds) {
  gate.beginInteractive();
  std::atomic<bool> ran = false;
  double waited = 1.5;
  std::thread batch([&] { gate.background(waited, [&] { ran = true; }); });
  waitFor([&] { return gate.backgroundWaiting() == 1; });
  // The session's own feeds run meanwhile: interactive work does not wait for open sessions.
  EXPECT_EQ(gate.interactive([&] { return gate.state().busy; }), true);
  EXPECT_FALSE(ran);
  EXPECT_EQ(gate.state(), (State{false, 1, 0, 0}));
  clock.advance(std::chrono::milliseconds(250));
  gate.endInteractive();
  batch.join();
  EXPECT_TRUE(ran);
  EXPECT_DOUBLE_EQ(waited, 1.75);  // the counter it was given, plus the wait
  EXPECT_EQ(gate.state(), (State{false, 0, 0, 0.25}));
}

TEST_F(ModelGateTest, ARunningBatchEndsFirstAndAWaitingInteractiveCallerBlocksTheNextBatch) {
  Journal journal;
  std::latch finishFirst(1);
  std::thread first([&] {
    gate.background([&] {
      journal.add("first batch");
      finishFirst.wait();
    });
  });
  waitFor([&] { return gate.state().busy; });
  std::thread feed([&] { gate.interactive([&] { journal.add("feed"); }); });
  waitFor([&] { return gate.state().interactiveWaiting == 1; });
  EXPECT_TRUE(gate.interactivePending());
  std::thread second([&] { gate.background([&] { journal.add("second batch"); }); });
  waitFor([&] { return gate.backgroundWaiting() == 1; });
  finishFirst.count_down();
  first.join();
  feed.join();
  second.join();
  EXPECT_EQ(journal.read(), (std::vector<std::string>{"first batch", "feed", "second batch"}));
  EXPECT_EQ(gate.state(), (State{false, 0, 0, 0}));
}

TEST_F(ModelGateTest, YieldToInteractiveLetsADictationRunAndTakesTheModelBack) {
  std::latch yieldNow(1);
  std::atomic<double> nothingPending = -1, yielded = -1;
  std::atomic<bool> heldAfterYield = false;
  std::thread run([&] {
    gate.background([&] {
      nothingPending = gate.yieldToInteractive();
      yieldNow.wait();
      yielded = gate.yieldToInteractive();
      heldAfterYield = gate.state().busy;
    });
  });
  waitFor([&] { return nothingPending >= 0; });
  EXPECT_EQ(nothingPending, 0.0);
  EXPECT_TRUE(gate.state().busy);  // nothing pending: the model was kept

  gate.beginInteractive();
  yieldNow.count_down();
  waitFor([&] { return gate.backgroundWaiting() == 1; });
  EXPECT_FALSE(gate.state().busy);
  EXPECT_TRUE(gate.interactive([&] { return gate.state().busy; }));
  clock.advance(std::chrono::milliseconds(500));
  EXPECT_LT(yielded, 0) << "the holder must stay out while the session is open";
  gate.endInteractive();
  run.join();
  EXPECT_DOUBLE_EQ(yielded, 0.5);
  EXPECT_TRUE(heldAfterYield);
  EXPECT_EQ(gate.state(), (State{false, 0, 0, 0.5}));
}

TEST_F(ModelGateTest, CloseForExitOnAFreeGateTakesItForGood) {
  EXPECT_TRUE(gate.closeForExit(0.2));
  EXPECT_EQ(gate.state(), (State{true, 0, 0, 0}));
  EXPECT_FALSE(gate.interactivePending());
  gate.endInteractive();  // at 0 it stays 0
  EXPECT_EQ(gate.state(), (State{true, 0, 0, 0}));
}

TEST_F(ModelGateTest, CloseForExitThatTimesOutLeavesTheHolderAlone) {
  std::latch finishHolder(1);
  std::thread holder([&] { gate.interactive([&] { finishHolder.wait(); }); });
  waitFor([&] { return gate.state().busy; });
  std::atomic<int> closed = -1;
  std::thread closer([&] { closed = gate.closeForExit(0.2) ? 1 : 0; });
  waitFor([&] { return gate.state().interactiveWaiting == 1; });
  EXPECT_TRUE(gate.interactivePending());  // a background holder would yield to it
  clock.advance(std::chrono::milliseconds(199));
  EXPECT_EQ(closed, -1);
  clock.advance(std::chrono::milliseconds(1));
  closer.join();
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(gate.state(), (State{true, 0, 0, 0}));
  finishHolder.count_down();
  holder.join();
  EXPECT_EQ(gate.state(), (State{false, 0, 0, 0}));
  EXPECT_EQ(gate.background([] { return 7; }), 7);  // released normally
}

TEST_F(ModelGateTest, ABodyThatThrowsLeavesTheGateFree) {
  EXPECT_THROW(gate.interactive([]() -> int { throw std::runtime_error("interactive"); }), std::runtime_error);
  EXPECT_EQ(gate.state(), (State{false, 0, 0, 0}));
  double waited = 0;
  EXPECT_THROW(gate.background(waited, [] { throw std::runtime_error("background"); }), std::runtime_error);
  EXPECT_EQ(gate.state(), (State{false, 0, 0, 0}));
}

TEST_F(ModelGateTest, TheAsynchronousFormWaitsOffTheCallersExecutorAndRunsTheBodyOnIt) {
  platform::async::Actor actor("gate-test");
  gate.beginInteractive();
  std::atomic<bool> ran = false;
  auto task = platform::async::spawn(actor.executor(), [&]() -> platform::async::Async<bool> {
    co_return co_await gate.backgroundAsync([&]() -> platform::async::Async<bool> {
      ran = true;
      co_return actor.isCurrent() && gate.state().busy;
    });
  });
  waitFor([&] { return gate.backgroundWaiting() == 1; });
  // The actor is not blocked by the wait: other work runs on it.
  auto other = platform::async::spawn(actor.executor(), []() -> platform::async::Async<int> { co_return 3; });
  EXPECT_EQ(other.wait(), 3);
  EXPECT_FALSE(ran);
  gate.endInteractive();
  EXPECT_TRUE(task.wait());
  EXPECT_EQ(gate.state(), (State{false, 0, 0, 0}));  // nothing counted
}

TEST(ModelGateLog, OnlyAWaitOverHalfASecondIsLogged) {
  struct Case {
    double seconds;
    std::optional<std::string> line;
  };
  for (const Case& c : {Case{0.0, std::nullopt}, Case{0.5, std::nullopt},
                        Case{0.734, "background batch waited 0.73 s for dictation"},
                        Case{12.0, "background batch waited 12.00 s for dictation"}}) {
    EXPECT_EQ(ModelGate::waitLogLine(c.seconds), c.line) << c.seconds;
  }
}

}  // namespace
}  // namespace tamsel::engine
