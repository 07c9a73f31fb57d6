// The motion mark's model and clock: determinism, the clock's clamp and dead dates, the sub-step
// bound, the starting bars, reduce motion's captured first frame and the captured arcs' radii.
#include "player/brand/brand_motion_core.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tamsel::player::brand {
namespace {

using Frame = BrandMotionCore::Frame;

double maxDistance(const Frame& a, const Frame& b) {
  double worst = 0;
  for (size_t c = 0; c < a.paths.size(); ++c)
    for (size_t i = 0; i < a.paths[c].size(); ++i) {
      const auto &p = a.paths[c][i], &q = b.paths[c][i];
      worst = std::max(worst, std::hypot(p.x - q.x, p.y - q.y, p.z - q.z));
    }
  return worst;
}

TEST(BrandMotionCore, SameStartAndStepsGiveEqualStates) {
  BrandMotionCore a(false), b(false);
  for (double dt : {1 / 60.0, 1 / 30.0, 1 / 144.0, 1 / 15.0, 1 / 60.0}) {
    a.step(dt);
    b.step(dt);
  }
  const Frame fa = a.frame(), fb = b.frame();
  ASSERT_EQ(fa.paths.size(), 3u);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(fa.paths[c], fb.paths[c]) << "chain " << c;
  EXPECT_EQ(fa.strokeStart, 0);
  EXPECT_EQ(fa.strokeEnd, 1);
  EXPECT_EQ(fa.opacity, 1);
  EXPECT_EQ(fa.scale, 1);
}

TEST(BrandMotionCore, AStepIsTakenInSubStepsOfAtMostOneHundredTwentieth) {
  BrandMotionCore whole(false), split(false);
  whole.step(1 / 15.0);
  for (int i = 0; i < 8; ++i) split.step(1 / 120.0);
  // Sub-step lengths agree to rounding (the remainder is subtracted in floating point).
  EXPECT_LT(maxDistance(whole.frame(), split.frame()), 1e-9);
  EXPECT_NEAR(whole.radialElapsed(), 1 / 15.0, 1e-12);
  // The motion did move: the comparison is not between two still models.
  EXPECT_GT(maxDistance(whole.frame(), BrandMotionCore(false).frame()), 1e-3);
}

TEST(BrandMotionCore, StartsFromThreeBarsAndCapturesTwoArcsAroundADot) {
  const Frame start = BrandMotionClock::still(0);
  const double xs[] = {7, 12, 17};
  for (int c = 0; c < 3; ++c) {
    ASSERT_EQ(start.paths[c].size(), 21u);
    EXPECT_EQ(start.paths[c].front(), (BrandMotionCore::Point3{xs[c], 10.15, 0}));
    EXPECT_NEAR(start.paths[c].back().y, 13.85, 1e-12);
    for (const auto& p : start.paths[c]) EXPECT_EQ(p.x, xs[c]);
  }
  // Well after every point is owned (outer 1.82 s, middle 1.24 s, dot 0.88 s) the chains lie on
  // their circles: radius 8.4 ± 0.16, (8.4 + 0.4) / 2 ± 0.08 and 0.4, within what the constraints
  // and the trailing springs leave (a tenth of a unit), and flat (the depth bump ends at 0.65 s).
  const Frame captured = BrandMotionClock::still(4);
  const double radius[] = {8.4, 4.4, 0.4}, slack[] = {0.16 + 0.1, 0.08 + 0.1, 0.1};
  for (int c = 0; c < 3; ++c)
    for (const auto& p : captured.paths[c]) {
      EXPECT_NEAR(std::hypot(p.x - 12, p.y - 12), radius[c], slack[c]) << "chain " << c;
      EXPECT_NEAR(p.z, 0, 0.1) << "chain " << c;
    }
}

TEST(BrandMotionCore, ReduceMotionShowsTheCapturedShapeFromTheFirstFrame) {
  BrandMotionCore reduced(true);
  EXPECT_EQ(reduced.radialElapsed(), 0.72);
  const auto targets = reduced.radialTargets(0.72);
  const Frame first = reduced.frame();
  for (int c = 0; c < 3; ++c) EXPECT_EQ(first.paths[c], targets[c]) << "chain " << c;
  // The dot's target begins at (12, 11.6).
  EXPECT_NEAR(targets[2][0].x, 12, 1e-12);
  EXPECT_NEAR(targets[2][0].y, 11.6, 1e-12);
  // The clock reads the flag only when it makes the model.
  BrandMotionClock clock;
  clock.frame(5, false);
  clock.frame(5.05, true);
  EXPECT_NEAR(clock.motion()->radialElapsed(), 0.05, 1e-12);
}

TEST(BrandMotionClock, ClampsItsStepAndIgnoresSameOrEarlierDates) {
  struct Case {
    double dt, advanced;
  } cases[] = {{2.0, 1 / 15.0}, {1 / 15.0, 1 / 15.0}, {1 / 60.0, 1 / 60.0}, {0.001, 1 / 240.0}, {0, 0}, {-1, 0}};
  for (const auto& c : cases) {
    BrandMotionClock clock;
    clock.frame(100, false);
    const Frame before = clock.frame(100.5, false);
    const double elapsed = clock.motion()->radialElapsed();
    const Frame after = clock.frame(100.5 + c.dt, false);
    EXPECT_NEAR(clock.motion()->radialElapsed() - elapsed, c.advanced, 1e-9) << "dt " << c.dt;
    if (c.advanced == 0) {
      EXPECT_EQ(maxDistance(before, after), 0) << "dt " << c.dt;
    }
  }
}

TEST(BrandMotionCore, OutlineProjectsWithPerspectiveThroughEveryPoint) {
  EXPECT_FALSE(BrandMotionCore::path({{12, 12, 0}}, 0, 0, 24, 24, 1));
  // A point far in front (z clamped to 12) is pushed out by 46/34, one far behind drawn in by 46/58.
  const auto outline = BrandMotionCore::path({{0, 12, 40}, {24, 12, -40}, {12, 0, 0}}, 0, 0, 48, 48, 2);
  ASSERT_TRUE(outline);
  EXPECT_NEAR(outline->start.x, 24 - 12 * 46.0 / 34 * 2, 1e-12);
  ASSERT_EQ(outline->segments.size(), 2u);
  EXPECT_NEAR(outline->segments[0].end.x, 24 + 12 * 46.0 / 58 * 2, 1e-12);
  EXPECT_NEAR(outline->segments[1].end.y, 0, 1e-12);
  // The first control point uses the start itself as the point before it.
  EXPECT_NEAR(outline->segments[0].control1.x,
              outline->start.x + (outline->segments[0].end.x - outline->start.x) / 6, 1e-12);
}

}  // namespace
}  // namespace tamsel::player::brand
