// The panel follower on a stepped clock: no start under a quarter point, the two stiffnesses, the
// 6-point hop line with its fades, moves during a hop, the settle test, a start from a dragged
// origin and a panel that vanishes mid-run; on a scaled workspace, one reading of its screens a
// frame.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "app/indicator/views/panel_follower.h"
#include "platform/session/notification.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::indicator {
namespace {

namespace kit = platform::ui::testing;
constexpr auto frame = std::chrono::nanoseconds(16'666'667);

struct FollowerTest : kit::ViewTest {
  platform::MainQueue queue;
  platform::ManualClock clock;
  PanelFollower follower{clock, queue, frame};
  std::unique_ptr<CaretPanel> panel = std::make_unique<CaretPanel>([] { return PanelSpace{900, 1}; }, CaretPanel::Style{});

  FollowerTest() {
    panel->setFrame({100, 400, 48, 48});
    panel->orderFront();
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) {
      clock.advance(frame);
      queue.runPending();
    }
  }
  void untilIdle(int bound = 600) {
    for (int i = 0; i < bound && (follower.springing() || follower.hopping()); ++i) frames(1);
  }
};

TEST_F(FollowerTest, AQuarterPointMoveStartsNothing) {
  follower.move(*panel, {100.2, 400});
  EXPECT_FALSE(follower.springing());
  EXPECT_EQ(follower.target(), (Point{100.2, 400}));
  EXPECT_EQ(panel->origin(), (Point{100, 400}));
}

TEST_F(FollowerTest, LongMovesAreStifferUntilTheySettle) {
  follower.move(*panel, {200, 400});
  EXPECT_TRUE(follower.springing());
  EXPECT_EQ(follower.omega(), 34);
  frames(3);
  const double x = panel->origin().x;
  EXPECT_GT(x, 100);
  EXPECT_LT(x, 200);
  follower.move(*panel, {210, 400});
  EXPECT_EQ(follower.omega(), 34) << "a running spring keeps its stiffness";
  untilIdle();
  EXPECT_FALSE(follower.springing());
  EXPECT_EQ(panel->origin(), (Point{210, 400}));
  EXPECT_EQ(follower.omega(), 18);
  follower.move(*panel, {250, 400});
  EXPECT_EQ(follower.omega(), 18);
}

TEST_F(FollowerTest, ASixPointRiseSpringsAndMoreHopsWithFades) {
  follower.move(*panel, {100, 406});
  EXPECT_TRUE(follower.springing());
  EXPECT_FALSE(follower.hopping());
  untilIdle();
  EXPECT_EQ(panel->origin(), (Point{100, 406}));

  follower.move(*panel, {100, 412.01});
  EXPECT_TRUE(follower.hopping());
  EXPECT_FALSE(follower.springing());
  follower.move(*panel, {300, 700});  // during the hop only the target changes
  EXPECT_EQ(panel->origin(), (Point{100, 406}));
  frames(3);
  EXPECT_LT(panel->windowOpacity(), 1);
  EXPECT_EQ(panel->origin(), (Point{100, 406}));
  frames(4);  // past 0.1 s: out, and at the last target
  EXPECT_EQ(panel->origin(), (Point{300, 700}));
  EXPECT_TRUE(follower.hopping());
  frames(8);  // past the 0.12 s fade-in
  EXPECT_FALSE(follower.hopping());
  EXPECT_EQ(panel->windowOpacity(), 1);
}

TEST_F(FollowerTest, StopDuringAHopRestoresTheAlphaForGood) {
  follower.move(*panel, {100, 300});
  frames(2);
  follower.stop();
  EXPECT_EQ(panel->windowOpacity(), 1);
  frames(20);
  EXPECT_EQ(panel->origin(), (Point{100, 400})) << "a stopped hop never lands later";
}

TEST_F(FollowerTest, SettleNeedsBothASmallOffsetAndASlowSpeed) {
  EXPECT_TRUE(PanelFollower::settled({0.29, 0}, {1.9, 0}));
  EXPECT_FALSE(PanelFollower::settled({0.29, 0}, {2.0, 0}));
  EXPECT_FALSE(PanelFollower::settled({0.3, 0}, {0, 0}));
  EXPECT_FALSE(PanelFollower::settled({0.25, 0.25}, {0, 0}));  // the length counts, not each axis
}

TEST_F(FollowerTest, ARunStartsFromWhereTheUserLeftThePanel) {
  follower.move(*panel, {150, 400});
  untilIdle();
  panel->setOrigin({600, 300});  // dragged
  follower.move(*panel, {610, 302});
  EXPECT_EQ(follower.position(), (Point{600, 300}));
  EXPECT_EQ(follower.velocity(), (Point{0, 0}));
  untilIdle();
  EXPECT_EQ(panel->origin(), (Point{610, 302}));
}

TEST_F(FollowerTest, AVanishedPanelStopsTheRun) {
  follower.move(*panel, {300, 400});
  frames(2);
  panel.reset();
  frames(1);
  EXPECT_FALSE(follower.springing());
  EXPECT_FALSE(follower.hopping());
}

// A workspace of one screen of 2880 x 1800 pixels at scale 2 that counts the readings of its
// screens (a round trip or more each on a real window server).
struct CountingWorkspace final : platform::accessibility::Workspace {
  mutable int screenReads = 0;
  std::optional<platform::accessibility::RunningApplication> frontmostApplication() const override { return {}; }
  std::vector<platform::accessibility::RunningApplication> runningApplications() const override { return {}; }
  bool activate(std::int32_t) override { return false; }
  std::vector<Rect> screens() const override {
    ++screenReads;
    return {{0, 0, 2880, 1800}};
  }
  std::vector<platform::accessibility::ScreenInfo> screenInfos() const override {
    ++screenReads;
    return {{{0, 0, 2880, 1800}, {0, 0, 2880, 1750}, "Built-in", 2}};
  }
  std::vector<platform::accessibility::WindowInfo> windowList(bool) const override { return {}; }

 protected:
  Point mouseLocationTopLeft() const override { return {}; }
};

TEST(FollowerOnAWorkspace, EachFrameReadsTheScreensOnceAndLandsInPoints) {
  kit::app();
  platform::MainQueue queue;
  platform::ManualClock clock;
  CountingWorkspace workspace;
  field::FrontmostApplication frontmost(workspace, platform::session::deliverOn(queue));
  WorkspaceIndicatorDesktop desktop(workspace, frontmost);
  EXPECT_EQ(desktop.panelSpace().primaryHeight, 900);
  EXPECT_EQ(desktop.panelSpace().pixelsPerPoint, 2);
  CaretPanel panel([&] { return desktop.panelSpace(); }, CaretPanel::Style{});
  panel.setFrame({100, 400, 48, 48});
  EXPECT_EQ(panel.geometry(), QRect(200, 904, 96, 96)) << "twice the points, turned over about 900 points";

  PanelFollower follower(clock, queue, frame);
  follower.move(panel, {160, 402});
  int frames = 0;
  for (; frames < 600 && follower.springing(); ++frames) {
    const int before = workspace.screenReads;
    clock.advance(frame);
    queue.runPending();
    EXPECT_LE(workspace.screenReads - before, 1) << "frame " << frames;
  }
  EXPECT_GT(frames, 3);
  EXPECT_FALSE(follower.springing());
  EXPECT_EQ(panel.origin(), (Point{160, 402}));
  EXPECT_EQ(panel.geometry().topLeft(), QPoint(320, 900));
}

}  // namespace
}  // namespace tamsel::app::indicator
