// `step`: the time step, level smoothing, the three regimes and the containment pass.
#include <functional>

#include <gtest/gtest.h>

#include "app/indicator/motion/tests/motion_fixture.h"

namespace tamsel::app::indicator {
namespace {

using namespace testing;

TEST(IndicatorStep, ElapsedTimeIsSanitised) {
  struct Case {
    double elapsed;
    double dt;
  };
  for (const Case c : {Case{NAN, 1.0 / 60}, Case{INFINITY, 1.0 / 60}, Case{-INFINITY, 1.0 / 60}, Case{0, 0.001},
                       Case{-3, 0.001}, Case{1, 0.25}, Case{0.02, 0.02}}) {
    Motion motion = model();
    motion.step(c.elapsed);
    EXPECT_EQ(motion.modeElapsed(), c.dt) << c.elapsed;  // arrival's clock advances by dt
  }
}

TEST(IndicatorStep, RunsOfEqualStepsAreCountedNotWritten) {
  Motion motion = model();
  stepFor(motion, 4);
  motion.step(1.0 / 60 + 0.0004);  // within the tolerance: the same run
  EXPECT_TRUE(motion.history().empty());
  EXPECT_EQ(motion.stepRun(), 5);
  motion.step(1.0 / 60 + 0.0006);
  EXPECT_EQ(motion.history(), std::vector<std::string>{"step\u00D75 dt=0.0167"});
  EXPECT_EQ(motion.stepRun(), 1);
}

TEST(IndicatorStep, LevelsSmoothTowardTheTargetAndTheBarsFollow) {
  Motion motion = model();
  motion.updateFrequencyLevels({0, 1, 0});
  const auto before = motion.bars();
  motion.step(frameStep);
  const double k = 1 - std::exp(-frameStep / 0.055);
  EXPECT_NEAR(motion.levels().mid, 0.261, 5e-4);
  EXPECT_EQ(motion.levels().mid, static_cast<float>(k));
  EXPECT_EQ(motion.levels().low, 0);
  const auto& bars = motion.bars();
  const auto& velocities = motion.barVelocities();
  EXPECT_GT(distance(bars[1][0], bars[1][20]), 3.7);
  for (std::size_t j = 0; j < 21; ++j) {
    EXPECT_NEAR(velocities[1][j].y, (bars[1][j].y - before[1][j].y) / frameStep, 1e-9);
    EXPECT_EQ(velocities[0][j].y, 0);
  }
}

TEST(IndicatorStep, ArrivalLasts032Or015Seconds) {
  for (const bool reduce : {false, true}) {
    for (const double dt : {1.0 / 60, 1.0 / 120, 0.033, 0.25}) {
      Motion motion = model(Phase::listening(), reduce);
      const double length = reduce ? 0.15 : 0.32;
      double elapsed = 0;
      for (int i = 0; i < 400 && motion.mode() == Motion::Mode::arrival; ++i) {
        elapsed += dt;
        motion.step(dt);
        EXPECT_EQ(motion.mode(), elapsed >= length ? Motion::Mode::listening : Motion::Mode::arrival) << elapsed;
      }
      EXPECT_EQ(motion.modeElapsed(), 0);
      EXPECT_EQ(motion.history().back(), "mode arrival\u2192listening");
    }
  }
}

TEST(IndicatorStep, ArrivalSettlesTheChainsOntoTheBars) {
  Motion motion = model();
  motion.updateFrequencyLevels({0.4f, 0.8f, 0.2f});
  const Motion::Point3 start = motion.chains()[0].points[10];
  stepsIn(motion, Motion::Mode::arrival);
  // Flown in from `distance` out toward the bar.
  EXPECT_GT(distance(start, motion.bars()[0][10]), 8);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 21; ++j) EXPECT_LT(distance(motion.chains()[i].points[j], motion.bars()[i][j]), 3);
}

TEST(IndicatorStep, ListeningAndHiddenChainsRest) {
  Motion motion = model();
  stepsIn(motion, Motion::Mode::arrival);
  motion.updateFrequencyLevels({1, 1, 1});
  const auto chains = motion.chains();
  stepFor(motion, 30);
  EXPECT_EQ(motion.chains()[2].points, chains[2].points);
  EXPECT_NE(motion.bars()[2], chains[2].points) << "the bars move, the chains do not";
  motion.fadesOut = true;
  motion.requestDismissal(Dismissal::cancelled);
  stepsIn(motion, Motion::Mode::exit);
  const auto hidden = motion.chains();
  stepFor(motion, 10);
  EXPECT_EQ(motion.chains()[0].points, hidden[0].points);
}

TEST(IndicatorStep, RadialHeadsFollowTheirArcsAndTailsFollowOnceSwept) {
  Motion motion = model(Phase::finalizing(false));
  stepFor(motion, 6);  // 0.1 s
  auto targets = motion.radialTargets(motion.radialElapsed());
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_LT(std::hypot(motion.chains()[i].points[0].x - targets[i][0].x, motion.chains()[i].points[0].y - targets[i][0].y), 3.0)
        << "head " << i;
  // The outer arc's far tail has not been swept yet: it is still near the captured bar, not on the arc.
  EXPECT_GT(distance(motion.chains()[0].points[20], targets[0][20]), 3.0);
  stepFor(motion, 114);  // 2 s: settled on the turning arcs, every point near its target
  targets = motion.radialTargets(motion.radialElapsed());
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 21; ++j)
      EXPECT_LT(std::hypot(motion.chains()[i].points[j].x - targets[i][j].x, motion.chains()[i].points[j].y - targets[i][j].y), 0.8)
          << "chain " << i << " point " << j;
  EXPECT_EQ(motion.containedSteps(), 0);
}

TEST(IndicatorContainment, NonFinitePointIsResetAndDescribedOnce) {
  Motion motion = model();
  stepsIn(motion, Motion::Mode::arrival);
  motion.placeChainPoint(1, 4, {NAN, NAN, NAN}, {NAN, NAN, NAN});
  motion.step(frameStep);
  EXPECT_EQ(motion.chains()[1].points[4], (Motion::Point3{12, 12, 0}));
  EXPECT_EQ(motion.chains()[1].velocities[4], (Motion::Point3{}));
  EXPECT_EQ(motion.containedSteps(), 1);
  EXPECT_TRUE(motion.firstContainment().starts_with("chain 1 point 4 p=(nan,nan,nan) v=(nan,nan,nan) mode=listening "))
      << motion.firstContainment();
  const std::string first = motion.firstContainment();
  motion.placeChainPoint(0, 0, {100, -60, 0}, {0, 0, 0});
  motion.step(frameStep);
  EXPECT_EQ(motion.chains()[0].points[0], (Motion::Point3{72, -48, 0}));
  EXPECT_EQ(motion.containedSteps(), 2);
  EXPECT_EQ(motion.firstContainment(), first) << "described once";
}

TEST(IndicatorContainment, SpeedIsLimitedAndDepthClampedWithoutCounting) {
  Motion motion = model();
  stepsIn(motion, Motion::Mode::arrival);
  motion.placeChainPoint(2, 7, {12, 12, 20}, {0, 0, 0});
  motion.step(frameStep);
  EXPECT_EQ(motion.chains()[2].points[7].z, 12);
  EXPECT_EQ(motion.containedSteps(), 0);
  EXPECT_TRUE(motion.firstContainment().empty());
  motion.placeChainPoint(2, 7, {12, 12, 0}, {0, 8000, 0});
  motion.step(frameStep);
  EXPECT_NEAR(motion.chains()[2].velocities[7].y, 4000, 1e-9);
  EXPECT_EQ(motion.containedSteps(), 1);
}

TEST(IndicatorContainment, DisabledLeavesTheNaNs) {
  Motion motion = model();
  stepsIn(motion, Motion::Mode::arrival);
  Motion::containmentEnabled = false;
  motion.placeChainPoint(0, 3, {NAN, 1, 1}, {0, 0, 0});
  motion.step(frameStep);
  Motion::containmentEnabled = true;
  EXPECT_TRUE(std::isnan(motion.chains()[0].points[3].x));
  EXPECT_EQ(motion.containedSteps(), 0);
}

// A whole dictation driven the same way twice: speech, finalising, a completed dismissal, with
// uneven frame times; every step ends inside the containment box.
void drive(Motion& motion, const std::function<void(const Motion&)>& afterStep) {
  for (int i = 0; i < 3000; ++i) {
    const double dt = (i % 7 == 0) ? 1.0 / 30 : (i % 5 == 0 ? 1.0 / 120 : 1.0 / 60);
    if (i % 9 == 0) motion.updateFrequencyLevels({std::fmod(i * 0.37f, 1.0f), std::fmod(i * 0.61f, 1.0f), std::fmod(i * 0.13f, 1.0f)});
    if (i == 400) motion.updatePhase(Phase::markedText());
    if (i == 900) motion.updatePhase(Phase::finalizing(true));
    if (i == 1500) motion.updatePhase(Phase::listening());
    if (i == 1600) motion.updatePhase(Phase::finalizing(false));
    if (i == 2000) motion.requestDismissal(Dismissal::completed);
    motion.step(dt);
    afterStep(motion);
  }
}

TEST(IndicatorDeterminism, SameSeedSameFramesAndEveryPointContained) {
  for (const bool reduce : {false, true}) {
    Motion a = model(Phase::listening(), reduce, 0x1234);
    Motion b = model(Phase::listening(), reduce, 0x1234);
    std::vector<Motion::Frame> frames;
    drive(a, [&](const Motion& m) {
      frames.push_back(m.frame());
      for (const auto& chain : m.chains())
        for (std::size_t j = 0; j < 21; ++j) {
          const auto p = chain.points[j];
          ASSERT_TRUE(p.x >= -48 && p.x <= 72 && p.y >= -48 && p.y <= 72 && p.z >= -12 && p.z <= 12);
          ASSERT_LE(std::hypot(chain.velocities[j].x, chain.velocities[j].y, chain.velocities[j].z), 4000 * (1 + 1e-12));
        }
    });
    std::size_t i = 0;
    drive(b, [&](const Motion& m) { ASSERT_EQ(m.frame(), frames[i++]) << "step " << i; });
    EXPECT_TRUE(a.isHidden());
    EXPECT_EQ(a.historyLine(), b.historyLine());
  }
  Motion other = model(Phase::listening(), false, 0x1235);
  EXPECT_NE(other.frame().paths, model(Phase::listening(), false, 0x1234).frame().paths);
}

}  // namespace
}  // namespace tamsel::app::indicator
