// The still index every scrub picture source and the scrub callout share, as a table.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "player/model/thumbnail_source.h"

namespace tamsel::player {
namespace {

TEST(StillIndex, RoundsDownFromZeroAndNeverDividesByABadInterval) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr std::int64_t far = std::int64_t{1} << 52;
  struct Case {
    double seconds;
    double interval;
    std::int64_t index;
  };
  const Case cases[] = {
      {0, 10, 0},        {9.99, 10, 0},    {10, 10, 1},     {35, 10, 3},    {1234, 10, 123},
      {-3, 10, 0},       {-inf, 10, 0},    {nan, 10, 0},    {2.5, 0.5, 5},  {inf, 10, far},
      {1e300, 10, far},  {25.7, 0, 25},    {25.7, -4, 25},  {25.7, inf, 25}, {25.7, nan, 25},
  };
  for (const auto& [seconds, interval, index] : cases) {
    EXPECT_EQ(stillIndex(seconds, interval), index) << seconds << " every " << interval;
  }
}

}  // namespace
}  // namespace tamsel::player
