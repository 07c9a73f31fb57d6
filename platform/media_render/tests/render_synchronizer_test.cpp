// The synchroniser's time on a clock the test moves: it runs at the rate from where it was set,
// holds still while it waits for media, and ticks its time observers on the main queue.
#include <gtest/gtest.h>

#include "platform/media_render/render_synchronizer.h"

namespace tamsel::platform {
namespace {

TEST(RenderSynchronizer, TimeMovesAtTheRateFromItsAnchor) {
  ManualClock clock;
  RenderSynchronizer synchronizer(clock);
  clock.advance(Clock::durationOf(5));
  EXPECT_EQ(synchronizer.currentTime(), 0);  // still at rate 0
  synchronizer.setRate(1, 10);
  clock.advance(Clock::durationOf(2));
  EXPECT_DOUBLE_EQ(synchronizer.currentTime(), 12);
  synchronizer.setRate(1.5f);  // from 12 on
  clock.advance(Clock::durationOf(2));
  EXPECT_DOUBLE_EQ(synchronizer.currentTime(), 15);
  EXPECT_EQ(synchronizer.rate(), 1.5f);
  synchronizer.setRate(0);
  clock.advance(Clock::durationOf(3));
  EXPECT_DOUBLE_EQ(synchronizer.currentTime(), 15);
}

TEST(RenderSynchronizer, HeldTimeStartsWhenTheMediaIsReady) {
  ManualClock clock;
  RenderSynchronizer synchronizer(clock);
  synchronizer.waitForMedia();
  synchronizer.setRate(1, 3);
  clock.advance(Clock::durationOf(2));
  EXPECT_EQ(synchronizer.currentTime(), 3);  // the rate is set, the time waits
  EXPECT_EQ(synchronizer.rate(), 1);
  synchronizer.mediaReady();
  clock.advance(Clock::durationOf(0.5));
  EXPECT_DOUBLE_EQ(synchronizer.currentTime(), 3.5);
  synchronizer.mediaReady();  // once ready, again changes nothing
  EXPECT_DOUBLE_EQ(synchronizer.currentTime(), 3.5);
}

TEST(RenderSynchronizer, PeriodicObserversTickOnTheMainQueueUntilRemoved) {
  ManualClock clock;
  RenderSynchronizer synchronizer(clock);
  MainQueue queue;
  int ticks = 0;
  const auto observer = synchronizer.addPeriodicTimeObserver(0.1, queue, [&] { ++ticks; });
  for (int i = 0; i < 5; ++i) clock.advance(Clock::durationOf(0.1));
  EXPECT_EQ(ticks, 0);  // not before the queue runs
  queue.runPending();
  EXPECT_EQ(ticks, 5);
  clock.advance(Clock::durationOf(10));  // a jump ticks once
  queue.runPending();
  EXPECT_EQ(ticks, 6);
  clock.advance(Clock::durationOf(0.1));
  RenderSynchronizer::removeTimeObserver(observer);  // a tick already queued does not run either
  queue.runPending();
  clock.advance(Clock::durationOf(1));
  queue.runPending();
  EXPECT_EQ(ticks, 6);
}

TEST(RenderSynchronizer, BoundaryObserversTellOfTimesCrossedMovingForwards) {
  ManualClock clock;
  RenderSynchronizer synchronizer(clock);
  MainQueue queue;
  int crossed = 0;
  const auto observer = synchronizer.addBoundaryTimeObserver({1.0, 2.0}, queue, [&] { ++crossed; });
  synchronizer.setRate(1, 0.5);
  const auto play = [&](double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 100 + 0.5); ++i) clock.advance(std::chrono::milliseconds(10));
    queue.runPending();
  };
  play(0.4);
  EXPECT_EQ(crossed, 0);
  play(0.2);  // past 1.0
  EXPECT_EQ(crossed, 1);
  synchronizer.setRate(1, 2.5);  // a seek over 2.0: not crossed
  play(0.3);
  EXPECT_EQ(crossed, 1);
  synchronizer.setRate(1, 1.9);
  play(0.2);
  EXPECT_EQ(crossed, 2);
  synchronizer.setRate(0);
  play(1);
  RenderSynchronizer::removeTimeObserver(observer);
  synchronizer.setRate(1, 0.9);
  play(0.3);
  EXPECT_EQ(crossed, 2);
}

}  // namespace
}  // namespace tamsel::platform
