// The watched-time rule as a table of ticks.
#include <gtest/gtest.h>

#include "player/model/watch_report.h"

namespace tamsel::player {
namespace {

TEST(WatchReport, CountsOnlySmallForwardStepsWhilePlaying) {
  struct Case {
    const char* what;
    std::optional<double> lastTick;
    double newTick;
    bool playing;
    double watched;  // after, from 10
    double maxWatched;  // after, from 20
  };
  const Case cases[] = {
      {"a small step", 30, 30.1, true, 10.1, 30.1},
      {"1.9 s counts", 30, 31.9, true, 11.9, 31.9},
      {"2.0 s is a jump", 30, 32, true, 10, 20},
      {"backwards", 30, 29.5, true, 10, 20},
      {"paused", 30, 30.1, false, 10, 20},
      {"no previous tick", std::nullopt, 30.1, true, 10, 20},
      {"behind the furthest", 5, 5.1, true, 10.1, 20},
      {"standing still", 30, 30, true, 10, 20},
  };
  for (const Case& c : cases) {
    const auto counted = WatchReport::advance(10, 20, c.lastTick, c.newTick, c.playing);
    EXPECT_NEAR(counted.watchedSeconds, c.watched, 1e-9) << c.what;
    EXPECT_EQ(counted.maxWatched, c.maxWatched) << c.what;
    EXPECT_EQ(counted.lastTick, c.newTick) << c.what;
  }
}

}  // namespace
}  // namespace tamsel::player
