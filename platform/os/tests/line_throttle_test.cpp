#include "platform/os/line_throttle.h"

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {

TEST(LineThrottleTest, OneLineAMinuteOfEachKindWithTheCountItStandsFor) {
  ManualClock clock;
  LineThrottle lines(clock);
  EXPECT_EQ(lines.sample("opened", "peer 1 opened"), "peer 1 opened");
  EXPECT_EQ(lines.sample("closed", "peer 1 closed"), "peer 1 closed") << "another kind has its own minute";
  for (int peer = 2; peer <= 1'000; ++peer) EXPECT_FALSE(lines.sample("opened", "peer " + std::to_string(peer) + " opened"));
  clock.advance(std::chrono::seconds(59));
  EXPECT_FALSE(lines.sample("opened", "peer 1001 opened"));
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(lines.sample("opened", "peer 1002 opened"), "peer 1002 opened (1001 like it since the last such line)");
  EXPECT_EQ(lines.count("closed"), 1u);
}

}  // namespace
}  // namespace tamsel::platform
