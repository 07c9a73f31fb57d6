// The indicator controller on a stepped clock over a hand-set desktop: the pill below a real caret,
// the real-caret hold and its fall-backs, the frontmost test, the profiler's lines, the end with its
// dismissal, a begin during an ending, tear-down, drags and pins, notices, and stale timers.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include "app/indicator/views/dictation_indicator_controller.h"
#include "app/indicator/tests/fixed_desktop.h"
#include "platform/accessibility/workspace_memory.h"
#include "platform/session/notification.h"
#include "platform/sim/desk_world.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::indicator {
namespace {

namespace kit = platform::ui::testing;
using Strings = std::vector<std::string>;
using Controller = DictationIndicatorController;

using testing::session;
std::string shortOf(int n) { return "0000000" + std::to_string(n); }

DictationIndicatorContent caret(double x, double y, const char* source, std::optional<ScreenRect> field = std::nullopt) {
  DictationIndicatorContent content;
  content.caretRect = ScreenRect{x, y, 2, 18};
  content.caretSource = source;
  content.fieldRect = field;
  return content;
}

struct ControllerTest : kit::ViewTest {
  platform::MainQueue queue;
  platform::ManualClock clock;
  testing::FixedDesktop desktop;
  bool ring = false;
  Strings lines;
  std::unique_ptr<Controller> controller;
  const DictationTarget target{42, "org.example.Notes", "Notes"};

  ControllerTest() {
    desktop.frontmost = 42;
    controller = std::make_unique<Controller>(Controller::Environment{
        .clock = clock,
        .queue = queue,
        .desktop = desktop,
        .pillEnabled = [] { return true; },
        .fieldRingEnabled = [this] { return ring; },
        .displayAccessibility = [] { return DisplayAccessibility{}; },
        .ownProcess = 7,
        .log = [this](const std::string& line) { lines.push_back(line); },
    });
  }
  ~ControllerTest() override {
    controller.reset();
    kit::settle();
  }
  void advance(double seconds) {
    const auto step = std::chrono::milliseconds(5);
    for (double done = 0; done < seconds - 1e-9; done += 0.005) {
      clock.advance(step);
      queue.runPending();
    }
    kit::settle();
  }
  // The indicator's own lines ("INDICATOR …"), without the view's frame statistics.
  Strings indicatorLines() const {
    Strings result;
    for (const auto& line : lines)
      if (line.starts_with("INDICATOR ") && !line.starts_with("INDICATOR FRAMES") && !line.starts_with("\u23F3"))
        result.push_back(line);
    return result;
  }
  bool shown() const { return controller->panel() && controller->panel()->isVisible(); }
  Point origin() const { return controller->panel()->origin(); }
};

TEST_F(ControllerTest, ARealCaretShowsThePillAtOnceAndItFollows) {
  controller->begin(session(1), target, caret(100, 500, "accessibility"));
  ASSERT_TRUE(shown());
  EXPECT_EQ(origin(), (Point{77, 458}));
  controller->update(session(1), caret(100, 500, "accessibility"));  // the same caret: no line
  controller->update(session(1), caret(130, 500.7, "ime-composition"));
  advance(2);
  EXPECT_EQ(origin(), (Point{107, 459}));
  EXPECT_EQ(indicatorLines(),
            (Strings{"INDICATOR PLACEMENT: bundle=org.example.Notes anchor=service-caret",
                     "INDICATOR SHOWN: session=" + shortOf(1),
                     "INDICATOR PILL: caret bottom=500 top=518 pill y=469\u2026497 x=109 display=Built-in 0,0 1440x900 @2x",
                     "INDICATOR GEOMETRY: source=ime-composition caret x=130 y=500 w=2 h=18"}))
      << "no START line after 1.5 s, one SHOWN line";
}

TEST_F(ControllerTest, FieldFrameGuessesWaitForTheHoldThenGiveWayToARealCaret) {
  controller->begin(session(1), target, caret(300, 600, "field-frame"));
  advance(1.4);
  EXPECT_FALSE(shown());
  advance(0.2);
  ASSERT_TRUE(shown());
  EXPECT_EQ(origin(), (Point{277, 558}));
  EXPECT_EQ(indicatorLines().back(), "INDICATOR SHOWN: session=" + shortOf(1));
  EXPECT_EQ(indicatorLines().at(1), "INDICATOR START: no caret after 1.5 s bundle=org.example.Notes; shown at the field's frame");
  controller->update(session(1), caret(100, 500, "accessibility"));
  const auto count = indicatorLines().size();
  controller->update(session(1), caret(600, 200, "field-frame"));
  EXPECT_EQ(indicatorLines().size(), count) << "guesses after a real caret are ignored";
  advance(2);
  EXPECT_EQ(origin(), (Point{77, 458}));
}

TEST_F(ControllerTest, WithoutACaretTheFrontWindowThenTheScreen) {
  desktop.windows = {{.number = 3, .ownerPid = 42, .bounds = {100, 50, 800, 600}}};
  controller->begin(session(1), target, {});
  advance(1.6);
  ASSERT_TRUE(shown());
  EXPECT_EQ(origin(), (Point{476, 278}));
  EXPECT_EQ(indicatorLines().at(1), "INDICATOR START: no caret after 1.5 s bundle=org.example.Notes; shown in the app's front window");

  controller->begin(session(2), DictationTarget{43, std::nullopt, std::nullopt}, {});
  desktop.frontmost = 43;
  desktop.pointer = {100, 100};
  advance(1.6);
  ASSERT_TRUE(shown());
  EXPECT_EQ(origin(), (Point{696, 24})) << "the screen anchor of the pointer's screen";
}

TEST_F(ControllerTest, HiddenWhileTheTargetIsNotInFront) {
  ring = true;
  controller->begin(session(1), target, caret(100, 500, "accessibility", ScreenRect{50, 495, 300, 28}));
  ASSERT_TRUE(shown());
  ASSERT_TRUE(controller->fieldOutline().shown());
  desktop.frontmost = 99;
  advance(0.11);  // one pass of the loop
  EXPECT_FALSE(shown());
  EXPECT_FALSE(controller->fieldOutline().shown());
  desktop.frontmost = 42;
  advance(0.11);
  EXPECT_TRUE(shown());
  EXPECT_EQ(origin(), (Point{77, 458}));
  EXPECT_TRUE(controller->fieldOutline().shown());
  desktop.frontmost.reset();  // unknown counts as not in front
  advance(0.11);
  EXPECT_FALSE(shown());
}

TEST_F(ControllerTest, TheEndPlaysTheDismissalAndWritesTheSegment) {
  DictationIndicatorContent loud = caret(100, 500, "accessibility");
  loud.frequencyLevels = {0.5, 0.2, 0.1};
  controller->begin(session(1), target, loud);
  controller->update(session(1), caret(100, 500, "field-frame"));
  controller->update(session(1), caret(100, 500, "field-frame"));
  controller->update(session(2), caret(300, 300, "accessibility"));  // another session: nothing
  controller->end(session(1), DictationIndicatorDismissal::cancelled);
  controller->end(session(1), DictationIndicatorDismissal::completed);  // ignored
  controller->update(session(1), caret(300, 300, "accessibility"));     // ignored
  EXPECT_EQ(indicatorLines().back(),
            "INDICATOR PRESENTATION: session-ending-cancelled updates=3 caret_changes=1 level_changes=2 "
            "caret_sources=accessibility=1,field-frame=2");
  EXPECT_TRUE(controller->hasEndingTask());
  EXPECT_TRUE(shown()) << "the panel stays while the exit plays";
  EXPECT_EQ(controller->lastCaretRect(), (Rect{100, 500, 2, 18}));
  advance(5);
  EXPECT_FALSE(controller->hasPanel());
  EXPECT_FALSE(controller->sessionID());
  EXPECT_EQ(indicatorLines().back().find("session-retired"), std::string::npos) << "nothing counted after the end";
}

TEST_F(ControllerTest, ABeginDuringAnEndingReplacesThePillAndTheStaleWaitDoesNothing) {
  controller->begin(session(1), target, caret(100, 500, "accessibility"));
  controller->end(session(1), DictationIndicatorDismissal::completed);
  controller->begin(session(2), target, caret(400, 300, "accessibility"));
  EXPECT_FALSE(controller->hasEndingTask());
  advance(5);
  ASSERT_TRUE(shown());
  EXPECT_EQ(controller->sessionID(), session(2));
  EXPECT_EQ(origin(), (Point{377, 258}));
}

TEST_F(ControllerTest, TearDownRetiresTheSegmentAtOnce) {
  controller->begin(session(1), target, DictationIndicatorContent{});
  controller->tearDown();
  EXPECT_FALSE(controller->hasPanel());
  EXPECT_EQ(indicatorLines().back(),
            "INDICATOR PRESENTATION: session-retired updates=1 caret_changes=0 level_changes=0 caret_sources=none");
  advance(2);
  EXPECT_EQ(indicatorLines().back().substr(0, 23), "INDICATOR PRESENTATION:") << "the stale hold stays silent";
}

TEST_F(ControllerTest, AContinuationKeepsThePillPinAndShownLine) {
  controller->begin(session(1), target, caret(100, 500, "accessibility"));
  controller->finishMouseInteraction({600, 600}, true);
  controller->setSessionID(session(2));
  controller->startVisibilityMonitoring(session(2));
  controller->update(session(2), caret(300, 300, "accessibility"));
  advance(1);
  EXPECT_EQ(origin(), (Point{600, 600}));
  long shownLines = std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("INDICATOR SHOWN"); });
  EXPECT_EQ(shownLines, 1);
}

TEST_F(ControllerTest, DragsPinTheClampedDropAndClicksGoBack) {
  controller->begin(session(1), target, caret(100, 500, "accessibility"));
  controller->panel()->setOrigin({79, 459});
  controller->finishMouseInteraction({79, 459}, false);  // under 2 points: not a move
  advance(1);
  EXPECT_EQ(origin(), (Point{77, 458}));
  EXPECT_FALSE(controller->pinnedOrigin());

  controller->finishMouseInteraction({1420.4, 860}, true);  // partly off the visible frame
  EXPECT_EQ(controller->pinnedOrigin(), (Point{1392, 827}));
  EXPECT_EQ(origin(), (Point{1392, 827}));
  EXPECT_EQ(indicatorLines().back(), "INDICATOR DRAG: pinned for session at x=1392 y=827");
  controller->update(session(1), caret(300, 300, "accessibility"));
  advance(1);
  EXPECT_EQ(origin(), (Point{1392, 827})) << "a pinned pill stays";
  EXPECT_TRUE(controller->visibilityLoopRunning());
}

TEST_F(ControllerTest, ADragThroughTheViewStopsTheLoopAndPinsTheDrop) {
  controller->begin(session(1), target, caret(100, 500, "accessibility"));
  advance(0.05);
  auto* view = controller->indicatorView();
  const auto send = [&](QEvent::Type type, QPointF global) {
    QMouseEvent event(type, QPointF(24, 24), QPointF(24, 24), global, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
  };
  const QPointF start(controller->panel()->pos() + QPoint(24, 24));
  send(QEvent::MouseButtonPress, start);
  EXPECT_FALSE(controller->visibilityLoopRunning()) << "the held pill is not repositioned";
  send(QEvent::MouseMove, start + QPointF(40, -30));
  send(QEvent::MouseButtonRelease, start + QPointF(40, -30));
  EXPECT_EQ(controller->pinnedOrigin(), (Point{117, 488})) << "30 points up in the carets' space";
  EXPECT_TRUE(controller->visibilityLoopRunning());
}

TEST_F(ControllerTest, NoticesBelowTheAnchorElseBesideThePillElseAtThePointerNeverByAWindow) {
  desktop.pointer = {500, 300};
  desktop.frontmost = 99;  // no window of its own
  controller->notice("Model is loading", std::nullopt);
  const Rect atPointer = controller->noticeBubble().panel()->frame();
  EXPECT_EQ(atPointer.x, 506);
  EXPECT_NEAR(atPointer.y + atPointer.height / 2, 300, 0.5);
  // A frontmost window (this program's main window, mapped behind the field the user types in, is
  // one a desktop may report): the notice stays by the pointer.
  desktop.frontmost = 7;
  desktop.windows = {{.number = 1, .ownerPid = 7, .bounds = {200, 100, 800, 500}, .name = "Tamsel"}};
  desktop.pointer = {300, 700};
  controller->notice("Model is loading", std::nullopt);
  const Rect stillAtPointer = controller->noticeBubble().panel()->frame();
  EXPECT_EQ(stillAtPointer.x, 306);
  EXPECT_NEAR(stillAtPointer.y + stillAtPointer.height / 2, 700, 0.5);
  desktop.windows.clear();
  desktop.frontmost = 42;  // the dictation's target, whose pill shows
  controller->begin(session(1), target, caret(100, 500, "accessibility"));
  controller->notice("Model is loading", NoticeAction{"Retry", [] {}});
  EXPECT_EQ(controller->noticeBubble().panel()->frame().x, 77 + 48 + 6);
  // By another program's caret: under it, centred, as the pill sits (beside it, it covered the
  // field's text right of the caret).
  controller->showNotice("Added", {}, ScreenRect{800, 400, 10, 10});
  const Rect byCaret = controller->noticeBubble().panel()->frame();
  EXPECT_NEAR(byCaret.x + byCaret.width / 2, 805, 0.5);
  EXPECT_LT(byCaret.x, 800);
}

}  // namespace
}  // namespace tamsel::app::indicator

namespace tamsel::app::indicator {
namespace {

// The same controller over the in-memory workspace twin: the world's top-left screens, visible
// frames and windows reach the placement in the carets' space, and activations hide and show it.
TEST(ControllerOnTheWorkspaceTwin, PlacesByTheWorldsScreensAndFollowsActivation) {
  kit::app();
  platform::MainQueue queue;
  platform::ManualClock clock;
  platform::sim::DeskWorld world(clock);
  world.setVisibleFrames({{0, 32, 1920, 1000}});  // a top bar of 32 and a bottom dock of 48
  platform::accessibility::WorkspaceMemory workspace(world);
  field::FrontmostApplication frontmost(workspace, platform::session::deliverOn(queue));
  WorkspaceIndicatorDesktop desktop(workspace, frontmost);
  const auto notes = world.launchApplication("org.example.Notes", "Notes");
  const auto other = world.launchApplication("org.example.Other", "Other");
  world.activate(notes);
  world.addWindow(notes, "Notes", {100, 50, 800, 600});
  ASSERT_EQ(desktop.screens().front().visibleFrame, (Rect{0, 48, 1920, 1000}));

  Strings lines;
  Controller controller({.clock = clock,
                         .queue = queue,
                         .desktop = desktop,
                         .pillEnabled = [] { return true; },
                         .fieldRingEnabled = [] { return false; },
                         .displayAccessibility = [] { return DisplayAccessibility{}; },
                         .log = [&](const std::string& line) { lines.push_back(line); }});
  auto advance = [&](double seconds) {
    for (double done = 0; done < seconds - 1e-9; done += 0.005) {
      clock.advance(std::chrono::milliseconds(5));
      queue.runPending();
    }
  };
  controller.begin(session(1), DictationTarget{notes, "org.example.Notes", "Notes"}, caret(100, 60, "accessibility"));
  ASSERT_TRUE(controller.panel()->isVisible());
  EXPECT_EQ(controller.panel()->origin(), (Point{77, 72})) << "above the caret: the dock leaves no room below";
  EXPECT_EQ(controller.panel()->pos(), QPoint(77, 1080 - 72 - 48)) << "Qt's top-left space over the world's screen";

  world.activate(other);
  advance(0.11);  // one pass of the loop
  EXPECT_FALSE(controller.panel()->isVisible());
  world.activate(notes);
  advance(0.11);
  EXPECT_TRUE(controller.panel()->isVisible());

  controller.begin(session(2), DictationTarget{notes, "org.example.Notes", "Notes"}, {});
  advance(1.6);
  EXPECT_EQ(controller.panel()->origin(), (Point{476, 458})) << "the window (100, 430, 800, 600) in the carets' space";
  controller.tearDown();
  kit::settle();
}

}  // namespace
}  // namespace tamsel::app::indicator
