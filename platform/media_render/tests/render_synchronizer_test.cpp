// The synchroniser's time on a clock the test moves: it runs at the rate from where it was set.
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

}  // namespace
}  // namespace tamsel::platform
