// The indicator view offscreen: ticks and their clamped steps, stall and frame-statistics lines, the
// pill, halos and schemes, the accessible name, the window drag and PNGs of each mode.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPalette>

#include "app/indicator/views/dictation_indicator_motion_view.h"
#include "app/indicator/indicator_seed.h"
#include "platform/ui/dynamic_color.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::indicator {
namespace {

namespace kit = platform::ui::testing;
using View = DictationIndicatorMotionView;
using Phase = DictationIndicatorPhase;
using Mode = DictationIndicatorMotion::Mode;

struct MotionViewTest : kit::ViewTest {
  platform::MainQueue queue;
  platform::ManualClock clock;
  DisplayAccessibility display;
  bool pill = false;
  bool canary = false;
  std::vector<std::string> logged;

  std::unique_ptr<View> view(Phase phase = Phase::listening(), std::uint64_t seed = 11,
                             DictationIndicatorFrequencyLevels levels = {}) {
    auto made = std::make_unique<View>(phase, levels, seed,
                                       View::Environment{clock, queue, [this] { return display; }, [this] { return pill; },
                                                         canary, [this](const std::string& line) { logged.push_back(line); }});
    made->resize(48, 48);
    return made;
  }
};

TEST_F(MotionViewTest, TicksStepTheModelByTheClampedGap) {
  struct Case {
    double gapSeconds;
    double step;
    const char* stall;  // the logged line, or none
  };
  const Case cases[] = {
      {0.049, 0.049, nullptr},
      {0.050, 0.050, "\u23F3 INDICATOR STALL: caret 50 ms between frames"},
      {0.0509, 0.0509, "\u23F3 INDICATOR STALL: caret 50 ms between frames"},
      {0.300, 1.0 / 15, "\u23F3 INDICATOR STALL: caret 300 ms between frames"},
      {0.003, 1.0 / 240, nullptr},
      {0.005, 0.005, nullptr},
  };
  for (const Case& c : cases) {
    logged.clear();
    auto v = view();
    v->displayLinkDidFire(10.0, 10.0 + 1.0 / 60);
    EXPECT_EQ(v->motion().modeElapsed(), 1.0 / 60) << "the first tick of a run";
    v->displayLinkDidFire(10.0 + c.gapSeconds, 10.0 + c.gapSeconds + 1.0 / 60);
    EXPECT_NEAR(v->motion().modeElapsed() - 1.0 / 60, c.step, 1e-12) << c.gapSeconds;
    EXPECT_EQ(logged, c.stall ? std::vector<std::string>{c.stall} : std::vector<std::string>{}) << c.gapSeconds;
  }
}

TEST_F(MotionViewTest, TheTickerStepsTheModelWhileShown) {
  auto v = view();
  v->show();
  kit::settle();
  ASSERT_TRUE(v->displayLinkRunning());
  const double before = v->motion().modeElapsed();
  for (int i = 0; i < 3; ++i) {
    clock.advance(std::chrono::nanoseconds(16'666'667));
    queue.runPending();
  }
  EXPECT_NEAR(v->motion().modeElapsed() - before, 3.0 / 60, 1e-6);
  v->hide();
  kit::settle();
  EXPECT_FALSE(v->displayLinkRunning());
  EXPECT_EQ(logged, std::vector<std::string>{"INDICATOR FRAMES: caret frames=2 late=0 worst_ms=16 seconds=0.0"});
  clock.advance(std::chrono::milliseconds(100));
  queue.runPending();
  EXPECT_NEAR(v->motion().modeElapsed() - before, 3.0 / 60, 1e-6) << "no tick while hidden";
}

TEST_F(MotionViewTest, EachDisplayLinkRunLogsItsStatistics) {
  auto v = view();
  v->show();
  kit::settle();
  // Gaps of 1/8 s against an expected 1/8 s, then one of 1/4 s: late (more than 1.5 intervals).
  for (const double now : {0.5, 0.625, 0.75, 1.0}) v->displayLinkDidFire(now, now + 0.125);
  v->hide();
  kit::settle();
  EXPECT_EQ(logged, (std::vector<std::string>{"\u23F3 INDICATOR STALL: caret 125 ms between frames",
                                              "\u23F3 INDICATOR STALL: caret 125 ms between frames",
                                              "\u23F3 INDICATOR STALL: caret 250 ms between frames",
                                              "INDICATOR FRAMES: caret frames=3 late=1 worst_ms=250 seconds=0.5"}));
  // Shown again: a new run whose first tick is 1/60 s again.
  logged.clear();
  v->show();
  kit::settle();
  const double again = v->motion().modeElapsed();
  v->displayLinkDidFire(5, 5 + 1.0 / 60);
  EXPECT_NEAR(v->motion().modeElapsed() - again, 1.0 / 60, 1e-12);
  v->hide();
  kit::settle();
  EXPECT_TRUE(logged.empty()) << "a run of one tick measured no frame";
}

TEST_F(MotionViewTest, PillSettingAndOverride) {
  pill = true;
  auto v = view();
  for (int i = 0; i < 30; ++i) v->displayLinkDidFire(1 + i / 60.0, 1 + (i + 1) / 60.0);
  EXPECT_TRUE(v->layers().pillShown);
  EXPECT_EQ(v->layers().pill.boundingRect(), QRectF(2, 10, 44, 28));
  for (const auto& halo : v->layers().halos) {
    EXPECT_EQ(halo.opacity, 0);
    EXPECT_FALSE(halo.path.isEmpty()) << "the halos keep their paths";
  }
  EXPECT_TRUE(v->darkScheme()) << "the pill always takes the dark scheme";
  v->pillOverride = false;
  v->updateLayerColors();
  EXPECT_FALSE(v->layers().pillShown);
  EXPECT_EQ(v->layers().halos[1].opacity, 1);
  pill = false;
  v->pillOverride = true;
  v->updateLayerColors();
  EXPECT_TRUE(v->layers().pillShown);
}

TEST_F(MotionViewTest, HaloShadowOpacities) {
  for (const bool contrast : {false, true}) {
    display.increaseContrast = contrast;
    auto v = view();
    v->displayLinkDidFire(1, 1 + 1.0 / 60);
    const auto& whole = v->layers().halos[0];
    EXPECT_TRUE(whole.hasShadowPath);
    EXPECT_NEAR(whole.shadowOpacity, contrast ? 0.6 : 0.27, 1e-12);
    EXPECT_EQ(whole.lineWidth, contrast ? 4.35 : 3.35);
    EXPECT_EQ(whole.shadowRadius, contrast ? 8 : 10);
    EXPECT_NEAR(whole.colour.alphaF(), contrast ? 0.6 : 0.3, 1e-3);
    // A flying exit erases the strokes from their start: no shadow path, the plain shadow opacity.
    v->motion().fadesOut = false;
    v->motion().requestDismissal(DictationIndicatorDismissal::cancelled);
    for (int i = 0; i < 10; ++i) v->displayLinkDidFire(2 + i / 60.0, 2 + (i + 1) / 60.0);
    const auto& part = v->layers().halos[0];
    ASSERT_GT(part.strokeStart, 0);
    EXPECT_FALSE(part.hasShadowPath);
    EXPECT_EQ(part.shadowOpacity, contrast ? 1.0 : 0.9);
  }
}

TEST_F(MotionViewTest, LightAndDarkSchemes) {
  TAMSEL_SETS_BOTH_PALETTES();
  canary = true;
  auto v = view();
  EXPECT_FALSE(v->darkScheme());
  EXPECT_EQ(v->layers().strokes[0].colour, QColor(Qt::black));
  EXPECT_EQ(v->layers().halos[0].colour.rgb(), QColor(Qt::white).rgb());
  ASSERT_TRUE(v->layers().canaryOutline);
  EXPECT_TRUE(v->layers().canaryShown);
  EXPECT_EQ(v->layers().canaryDot.boundingRect().center(), QPointF(24 + 18, 24));
  // A dark palette is an appearance change.
  QPalette dark = v->palette();
  dark.setColor(QPalette::Window, QColor(30, 30, 30));
  dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
  v->setPalette(dark);
  EXPECT_TRUE(v->darkScheme());
  EXPECT_EQ(v->layers().strokes[2].colour, QColor(Qt::white));
  EXPECT_EQ(v->layers().halos[2].colour.rgb(), QColor(Qt::black).rgb());
  EXPECT_FALSE(v->layers().canaryOutline);
  auto fixed = view();
  platform::ui::setAppearance(*fixed, platform::ui::Appearance::dark);
  fixed->updateLayerColors();
  EXPECT_TRUE(fixed->darkScheme());
}

TEST_F(MotionViewTest, AccessibleNameFollowsThePhase) {
  auto v = view();
  EXPECT_EQ(v->accessibleName(), "Tamsel is listening");
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(v.get());
  ASSERT_TRUE(accessible);
  EXPECT_EQ(accessible->role(), QAccessible::ProgressBar);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Tamsel is listening");
  const std::pair<Phase, const char*> table[] = {
      {Phase::markedText(), "Tamsel is dictating"},
      {Phase::finalizing(true), "Tamsel is finalizing and will submit"},
      {Phase::finalizing(false), "Tamsel is finalizing"},
  };
  for (const auto& [phase, label] : table) {
    v->updateAccessibilityLabel(phase);
    EXPECT_EQ(v->accessibleName(), label);
  }
}

TEST_F(MotionViewTest, DraggingMovesTheWindowAndReportsWhetherItMoved) {
  auto v = view();
  v->move(300, 200);
  v->show();
  kit::settle();
  int began = 0;
  std::vector<std::pair<QPointF, bool>> ended;
  v->mouseInteractionBegan = [&] { ++began; };
  v->mouseInteractionEnded = [&](QPointF origin, bool moved) { ended.emplace_back(origin, moved); };
  const auto send = [&](QEvent::Type type, QPointF global) {
    QMouseEvent event(type, QPointF(24, 24), QPointF(24, 24), global, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(v.get(), &event);
  };
  for (const int dx : {1, 2, 40}) {
    const QPointF start(v->pos() + QPoint(24, 24));
    const QPoint origin = v->pos();
    send(QEvent::MouseButtonPress, start);
    send(QEvent::MouseMove, start + QPointF(dx, 0));
    send(QEvent::MouseButtonRelease, start + QPointF(dx, 0));
    EXPECT_EQ(v->pos(), origin + QPoint(dx, 0));
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended.back().first, QPointF(origin + QPoint(dx, 0)));
    EXPECT_EQ(ended.back().second, dx >= 2) << dx;
  }
  EXPECT_EQ(began, 3);
  v->hide();
  kit::settle();
}

TEST_F(MotionViewTest, SameSessionSameAnimation) {
  const DictationSessionID id{platform::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").value()};
  const DictationSessionID other{platform::Uuid::parse("7C3A9B10-55D2-4F0E-8A61-2B9D0C4E7F13").value()};
  auto a = view(Phase::listening(), seedFor(id));
  auto b = view(Phase::listening(), seedFor(id));
  auto c = view(Phase::listening(), seedFor(other));
  for (int i = 0; i < 8; ++i)
    for (View* v : {a.get(), b.get(), c.get()}) v->displayLinkDidFire(1 + i / 60.0, 1 + (i + 1) / 60.0);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(a->layers().strokes[i].path, b->layers().strokes[i].path);
  EXPECT_NE(a->layers().strokes[0].path, c->layers().strokes[0].path);
}

// One PNG per mode for review, each with the facts a reader would check in it.
TEST_F(MotionViewTest, SnapshotsOfEachMode) {
  const auto family = [](View& v, QPointF at) {
    return kit::colourFamily(kit::image(v).pixelColor(at.toPoint()));
  };
  auto v = view(Phase::listening(), 5, {0.2f, 0.9f, 0.5f});
  v->motion().updateFrequencyLevels({0.2f, 0.9f, 0.5f});
  v->displayLinkDidFire(1, 1 + 1.0 / 60);
  kit::snapshot(*v, "app_indicator", "arrival");
  EXPECT_EQ(v->motion().mode(), Mode::arrival);
  double t = 1;
  const auto tick = [&] {
    t += 1.0 / 60;
    v->displayLinkDidFire(t, t + 1.0 / 60);
  };
  while (v->motion().mode() == Mode::arrival) tick();
  for (int i = 0; i < 30; ++i) tick();
  kit::snapshot(*v, "app_indicator", "listening_levels");
  // Black strokes in the light scheme, white in the dark; the middle bar (mid level 0.9) reaches far
  // above the centre, the left one (0.2) does not.
  const kit::ColourFamily ink = kit::runAppearance() == platform::ui::Appearance::dark ? kit::ColourFamily::white : kit::ColourFamily::black;
  EXPECT_EQ(family(*v, {24, 24 - 7}), ink);
  EXPECT_NE(family(*v, {24 - 5, 24 - 7}), ink);
  v->motion().updatePhase(Phase::finalizing(false));
  for (int i = 0; i < 60; ++i) tick();
  kit::snapshot(*v, "app_indicator", "radial");
  EXPECT_EQ(family(*v, {24, 24}), ink) << "the centre dot";
  v->motion().fadesOut = false;
  v->motion().requestDismissal(DictationIndicatorDismissal::cancelled);
  for (int i = 0; i < 12; ++i) tick();
  kit::snapshot(*v, "app_indicator", "exit");
  while (!v->motion().isHidden()) tick();
  const QImage hidden = kit::image(*v);
  for (int y = 0; y < 48; y += 3)
    for (int x = 0; x < 48; x += 3) ASSERT_EQ(hidden.pixelColor(x, y).alpha(), 0) << "hidden draws nothing";
  pill = true;
  auto pilled = view(Phase::listening(), 5, {0.5f, 0.5f, 0.5f});
  for (int i = 0; i < 40; ++i) pilled->displayLinkDidFire(1 + i / 60.0, 1 + (i + 1) / 60.0);
  kit::snapshot(*pilled, "app_indicator", "listening_pill");
  EXPECT_EQ(family(*pilled, {24, 24}), kit::ColourFamily::white) << "white strokes on the dark pill";
  EXPECT_EQ(family(*pilled, {6, 24}), kit::ColourFamily::black) << "the pill's dark body";
}

}  // namespace
}  // namespace tamsel::app::indicator
