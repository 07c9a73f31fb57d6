// The motion model's values, modes, dismissals, notes, frame and path drawing.
#include <gtest/gtest.h>

#include "app/indicator/motion/tests/motion_fixture.h"

namespace tamsel::app::indicator {
namespace {

using namespace testing;

TEST(IndicatorValues, PhaseTextAndSanitisedLevels) {
  EXPECT_EQ(Phase::listening().text(), "listening");
  EXPECT_EQ(Phase::markedText().text(), "markedText");
  EXPECT_EQ(Phase::finalizing(true).text(), "finalizing(submitPending: true)");
  EXPECT_TRUE(Phase::finalizing(false).isFinalizing());
  const Levels s = Levels{NAN, 1.5f, -0.25f}.sanitized();
  EXPECT_EQ(s, (Levels{0, 1, 0}));
  EXPECT_EQ((Levels{INFINITY, 0.5f, -INFINITY}.sanitized()), (Levels{0, 0.5f, 0}));
}

TEST(IndicatorBars, LengthsFollowTheLevels) {
  struct Case {
    float level;
    double length;
  };
  // 0.14f itself lies just above 0.14 as a 32-bit float. e = clamp((level − 0.14)/0.78, 0, 1), length 3.7 + 12.3·e^0.68.
  for (const Case c : {Case{0, 3.7}, Case{0.1399f, 3.7}, Case{0.53f, 3.7 + 12.3 * std::pow((0.53 - 0.14) / 0.78, 0.68)},
                       Case{0.92f, 16}, Case{1, 16}}) {
    const auto bars = Motion::barPaths({c.level, c.level, c.level});
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(distance(bars[i][0], bars[i][20]), c.length, 1e-6) << c.level;
      EXPECT_EQ(bars[i][0].x, (std::array{7.0, 12.0, 17.0})[i]);
      EXPECT_NEAR((bars[i][0].y + bars[i][20].y) / 2, 12, 1e-12);
      EXPECT_LT(bars[i][0].y, bars[i][20].y);  // first point at the low-y end
    }
  }
  Motion motion = model();
  motion.updateFrequencyLevels({0, 1, 0.92f});
  stepFor(motion, 60);
  const auto heights = motion.frame().barHeights;
  EXPECT_NEAR(heights[0], 3.7, 1e-9);
  EXPECT_NEAR(heights[1], 16, 1e-6);
  EXPECT_NEAR(heights[2], 16, 1e-6);
}

TEST(IndicatorModes, FinalizingAtConstructionStartsTheCapture) {
  Motion motion = model(Phase::finalizing(false));
  EXPECT_EQ(motion.mode(), Motion::Mode::radial);
  EXPECT_EQ(motion.history(), std::vector<std::string>{"mode arrival\u2192radial"});
  EXPECT_TRUE(motion.radialStart().starts_with("mode=arrival modeElapsed=0.0000 radialElapsed=0.0000"))
      << motion.radialStart();
  EXPECT_EQ(motion.radialElapsed(), 0);
}

TEST(IndicatorModes, ReducedMotionCaptureStartsSettledAndExitsAtOnce) {
  Motion motion = model(Phase::finalizing(false), true);
  EXPECT_EQ(motion.radialElapsed(), 0.72);
  const auto targets = motion.radialTargets(0.72);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(motion.chains()[i].points, targets[i]);
  EXPECT_NEAR(motion.requestDismissal(Dismissal::completed), 0.18, 1e-12);
  EXPECT_EQ(motion.mode(), Motion::Mode::exit);
}

TEST(IndicatorModes, CompletedDismissalWaitsForTheCapture) {
  Motion motion = model(Phase::finalizing(false));
  while (motion.radialElapsed() < 0.2 - 1e-9) motion.step(frameStep);
  ASSERT_NEAR(motion.radialElapsed(), 0.2, 1e-9);
  EXPECT_NEAR(motion.requestDismissal(Dismissal::completed), 1.28, 1e-9);
  EXPECT_EQ(motion.mode(), Motion::Mode::radial);
  EXPECT_TRUE(motion.pendingCompletedExit());
  // The exit starts on the step that reaches 0.72 s of capture, and does not move that step.
  while (motion.radialElapsed() < 0.72) {
    EXPECT_EQ(motion.mode(), Motion::Mode::radial);
    motion.step(frameStep);
  }
  EXPECT_EQ(motion.mode(), Motion::Mode::exit);
  EXPECT_EQ(motion.exitElapsed(), 0);
  EXPECT_FALSE(motion.pendingCompletedExit());
  // A second dismissal returns what is left of the exit and changes nothing else.
  motion.step(0.1);
  const auto chains = motion.chains()[0].points;
  EXPECT_NEAR(motion.requestDismissal(Dismissal::cancelled), 0.66, 1e-9);
  EXPECT_EQ(motion.chains()[0].points, chains);
  EXPECT_EQ(motion.history().back(), "dismiss cancelled in exit");
}

TEST(IndicatorModes, CancelledFromListeningFliesOrFades) {
  for (const bool fades : {false, true}) {
    Motion motion = model();
    motion.fadesOut = fades;
    motion.updateFrequencyLevels({0.3f, 0.6f, 0.9f});
    stepsIn(motion, Motion::Mode::arrival);
    stepFor(motion, 5);
    const double expected = fades ? 0.2 : 0.76;
    EXPECT_NEAR(motion.requestDismissal(Dismissal::cancelled), expected, 1e-12);
    EXPECT_EQ(motion.mode(), Motion::Mode::exit);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(motion.chains()[i].points, motion.bars()[i]) << "rebuilt from the bars";
    const auto before = motion.chains();
    motion.step(0.1);
    const Motion::Frame frame = motion.frame();
    if (fades) {
      EXPECT_EQ(motion.chains()[1].points, before[1].points) << "a fade moves nothing";
      EXPECT_NEAR(frame.opacity, 1 - 0.5 * 0.5 * (3 - 2 * 0.5), 1e-9);
      EXPECT_EQ(frame.strokeStart, 0);
    } else {
      EXPECT_NE(motion.chains()[1].points, before[1].points);
      EXPECT_GT(frame.strokeStart, 0);
    }
    // The exit ends on the step where its clock reaches the duration; then nothing is left to wait for.
    double elapsed = 0.1;
    while (elapsed + frameStep < expected) {
      motion.step(frameStep);
      elapsed += frameStep;
      EXPECT_EQ(motion.mode(), Motion::Mode::exit);
    }
    motion.step(frameStep);
    EXPECT_TRUE(motion.isHidden());
    EXPECT_EQ(motion.requestDismissal(Dismissal::failed), 0);
    EXPECT_EQ(motion.frame().opacity, 0);
    EXPECT_EQ(motion.frame().paths[2], (std::vector<Motion::Point3>(motion.bars()[2].begin(), motion.bars()[2].end())));
  }
}

TEST(IndicatorModes, ReducedMotionTimes) {
  Motion motion = model(Phase::listening(), true);
  EXPECT_NEAR(motion.requestDismissal(Dismissal::completed), 0.18, 1e-12) << "capture starts at 0.72 s";
  EXPECT_EQ(motion.mode(), Motion::Mode::exit);
  Motion listening = model(Phase::listening(), true);
  stepsIn(listening, Motion::Mode::arrival);
  EXPECT_NEAR(listening.requestDismissal(Dismissal::cancelled), 0.18, 1e-12);
}

TEST(IndicatorPhases, NotesAndCaptureRestarts) {
  Motion motion = model();
  motion.updatePhase(Phase::listening());
  EXPECT_TRUE(motion.history().empty());
  motion.updatePhase(Phase::finalizing(false));
  EXPECT_EQ(motion.mode(), Motion::Mode::radial);
  stepFor(motion, 10);
  const double elapsed = motion.radialElapsed();
  motion.updatePhase(Phase::finalizing(true));
  EXPECT_EQ(motion.history().back(), "phase finalizing(submitPending: true)");
  EXPECT_EQ(motion.radialElapsed(), elapsed) << "no restart between the finalizing values";
  motion.updatePhase(Phase::markedText());
  EXPECT_EQ(motion.mode(), Motion::Mode::radial);
  motion.updatePhase(Phase::finalizing(false));
  EXPECT_EQ(motion.radialElapsed(), 0) << "back to finalizing restarts the capture";
  motion.requestDismissal(Dismissal::cancelled);
  motion.updatePhase(Phase::listening());
  motion.updatePhase(Phase::finalizing(true));
  EXPECT_EQ(motion.mode(), Motion::Mode::exit) << "phases never leave the exit";
}

TEST(IndicatorNotes, LevelNotesOnlyBetweenSilentAndNot) {
  Motion motion = model();
  motion.updateFrequencyLevels({0, 0, 0});
  motion.updateFrequencyLevels({0.25f, NAN, 7});
  EXPECT_EQ(motion.targetLevels(), (Levels{0.25f, 0, 1}));
  motion.updateFrequencyLevels({0.5f, 0.5f, 0.5f});
  motion.updateFrequencyLevels({NAN, 0, -1});
  EXPECT_EQ(motion.history(), (std::vector<std::string>{"levels 0.25 0.00 1.00", "levels 0.00 0.00 0.00"}));
}

TEST(IndicatorNotes, HistoryKeepsTheNewest48AndShowsThePendingRun) {
  Motion motion = model();
  for (int i = 0; i < 60; ++i) motion.updateFrequencyLevels(i % 2 ? Levels::zero() : Levels{0.5f, 0.5f, 0.5f});
  ASSERT_EQ(motion.history().size(), 48u);
  EXPECT_EQ(motion.history().front(), "levels 0.50 0.50 0.50");  // the 13th note
  stepFor(motion, 3);
  EXPECT_EQ(motion.history().size(), 48u);
  EXPECT_EQ(motion.stepRun(), 3);
  EXPECT_TRUE(motion.historyLine().ends_with("; levels 0.00 0.00 0.00; step\u00D73 dt=0.0167")) << motion.historyLine();
  motion.step(0.02);
  EXPECT_EQ(motion.history().back(), "step\u00D73 dt=0.0167") << "a new time step writes the finished run";
  EXPECT_EQ(motion.history().size(), 49u) << "trimmed only by the next note";
  motion.updateFrequencyLevels(Levels{0.5f, 0.5f, 0.5f});
  EXPECT_EQ(motion.history().size(), 48u);
  EXPECT_EQ(motion.history()[46], "step\u00D71 dt=0.0200");
}

TEST(IndicatorFrame, ArrivalListeningAndRadial) {
  Motion motion = model();
  Motion::Frame frame = motion.frame();
  EXPECT_TRUE(frame.arriving);
  EXPECT_EQ(frame.scale, 0.86);
  EXPECT_EQ(frame.barBlend, 0);
  EXPECT_EQ(frame.paths.size(), 3u);
  stepsIn(motion, Motion::Mode::arrival);
  frame = motion.frame();
  EXPECT_FALSE(frame.arriving);
  EXPECT_EQ(frame.barBlend, 1);
  EXPECT_EQ(frame.scale, 1);
  EXPECT_EQ(frame.paths[0].front(), motion.bars()[0].front());
  motion.updatePhase(Phase::finalizing(false));
  EXPECT_EQ(motion.frame().barBlend, 0);
  EXPECT_EQ(Motion::styledPaths(motion.frame(), DictationIndicatorStyle::strokes, 0.5), motion.frame().paths);
  Motion reduced = model(Phase::listening(), true);
  EXPECT_EQ(reduced.frame().barBlend, 1);
  EXPECT_EQ(reduced.frame().scale, 1);
}

TEST(IndicatorPath, CatmullRomThroughProjectedPoints) {
  const Motion::Rect rect{0, 0, 48, 48};
  EXPECT_FALSE(Motion::path({{12, 12, 0}}, rect, 1));
  const auto two = Motion::path({{12, 12, 0}, {14, 12, 0}}, rect, 1);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->start, (Motion::Point2{24, 24}));
  ASSERT_EQ(two->segments.size(), 1u);
  // Ends clamped: controls at a third of the way from each end.
  EXPECT_NEAR(two->segments[0].control1.x, 24 + 2.0 / 6, 1e-12);
  EXPECT_NEAR(two->segments[0].control2.x, 26 - 2.0 / 6, 1e-12);
  EXPECT_EQ(two->segments[0].end, (Motion::Point2{26, 24}));
  const auto deep = Motion::path({{14, 12, 30}, {14, 14, 30}}, rect, 2);
  const auto clamped = Motion::path({{14, 12, 12}, {14, 14, 12}}, rect, 2);
  EXPECT_EQ(deep->start, clamped->start);
  EXPECT_NEAR(deep->start.x, 24 + 2 * (46.0 / 34) * 2, 1e-12);
  const auto far = Motion::path({{14, 12, -40}, {14, 14, -12}}, rect, 1);
  EXPECT_NEAR(far->start.x, 24 + 2 * 46.0 / 58, 1e-12);
  EXPECT_NEAR(far->segments[0].end.y, 24 + 2 * 46.0 / 58, 1e-12);
}

TEST(IndicatorPath, BlendPairsAsFarAsTheShorter) {
  const std::vector<std::vector<Motion::Point3>> a{{{0, 0, 0}, {2, 2, 2}}, {{1, 1, 1}}};
  const std::vector<std::vector<Motion::Point3>> b{{{4, 4, 4}}};
  EXPECT_EQ(Motion::blend(a, b, 0), (std::vector<std::vector<Motion::Point3>>{{{0, 0, 0}}}));
  EXPECT_EQ(Motion::blend(a, b, 1), b);
  EXPECT_EQ(Motion::blend(a, b, 0.25), (std::vector<std::vector<Motion::Point3>>{{{1, 1, 1}}}));
}

}  // namespace
}  // namespace tamsel::app::indicator
