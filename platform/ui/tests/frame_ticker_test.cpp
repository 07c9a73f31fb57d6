#include <chrono>

#include <gtest/gtest.h>

#include "platform/ui/frame_ticker.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::platform::ui {
namespace {

using namespace std::chrono_literals;

struct FrameTickerTest : ::testing::Test {
  // The queue outlives the clock's armed wakes, which name it.
  MainQueue queue;
  ManualClock clock;
  int ticks = 0;
  void step(Clock::Duration by) {
    clock.advance(by);
    queue.runPending();
  }
};

TEST_F(FrameTickerTest, TicksOncePerIntervalSteppedByHand) {
  FrameTicker ticker(clock, queue, 10ms);
  ticker.start([&] { ++ticks; });
  step(9ms);
  EXPECT_EQ(ticks, 0);
  step(1ms);
  EXPECT_EQ(ticks, 1);
  step(10ms);
  step(10ms);
  EXPECT_EQ(ticks, 3);
  ticker.start([&] { ticks += 100; });  // already running: unchanged
  step(10ms);
  EXPECT_EQ(ticks, 4);
}

TEST_F(FrameTickerTest, AJumpOfManyFramesTicksOnceAndKeepsTheFrameGrid) {
  FrameTicker ticker(clock, queue, 10ms);
  ticker.start([&] { ++ticks; });
  step(55ms);
  EXPECT_EQ(ticks, 1);
  step(4ms);  // 59 ms: the next frame is at 60
  EXPECT_EQ(ticks, 1);
  step(1ms);
  EXPECT_EQ(ticks, 2);
}

TEST_F(FrameTickerTest, NoTickAfterStopOrDestructionAndARestartStartsAFreshGrid) {
  {
    FrameTicker ticker(clock, queue, 10ms);
    ticker.start([&] { ++ticks; });
    step(10ms);
    ticker.stop();
    EXPECT_FALSE(ticker.running());
    step(30ms);
    EXPECT_EQ(ticks, 1);
    ticker.start([&] { ++ticks; });  // from now (40 ms): next at 50
    step(5ms);
    EXPECT_EQ(ticks, 1);
    step(5ms);
    EXPECT_EQ(ticks, 2);
  }
  step(50ms);  // the wake armed by the gone ticker finds nothing
  EXPECT_EQ(ticks, 2);
}

TEST_F(FrameTickerTest, ATickMayStopItsTicker) {
  FrameTicker ticker(clock, queue, 10ms);
  ticker.start([&] {
    if (++ticks == 2) ticker.stop();
  });
  for (int frame = 0; frame < 5; ++frame) step(10ms);
  EXPECT_EQ(ticks, 2);
}

TEST(FrameTickerScreen, TheScreenIntervalIsOneFrameOfAPlausibleRefreshRate) {
  testing::app();
  const auto interval = FrameTicker::screenInterval();
  EXPECT_GE(interval, 1ms);      // at most 1000 Hz
  EXPECT_LE(interval, 100ms);    // at least 10 Hz
}

}  // namespace
}  // namespace tamsel::platform::ui
