#include "platform/os/clock.h"

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {

using namespace std::chrono_literals;

TEST(Clock, ManualClockMovesOnlyWhenAdvanced) {
  ManualClock clock(Clock::Instant{5s});
  EXPECT_EQ(clock.now(), Clock::Instant{5s});
  clock.advance(250ms);
  clock.advance(0ms);
  EXPECT_EQ(clock.now(), Clock::Instant{5250ms});
}

TEST(Clock, SystemClocksNeverGoBackwards) {
  for (Clock* clock : {&Clock::monotonic(), &Clock::rawUptime()}) {
    auto earlier = clock->now();
    EXPECT_GT(earlier.time_since_epoch(), 0ns);
    EXPECT_GE(clock->now(), earlier);
  }
}

}  // namespace
}  // namespace tamsel::platform
