// The pill on the Wayland lane's headless sway: the controller over the compositor's outputs shows
// it as a surface on the overlay layer, at the place for "no caret known" once the real-caret hold
// has passed, below a caret the input method gave in screen coordinates (also on an output added
// while it runs, and drawn at an output's scale), and nowhere after the end.
// grim's screenshots of the compositor are the independent view; the GTK 3 test window holds the
// keyboard focus throughout (keys typed by wtype still reach its entry). Qt itself runs offscreen:
// the surface is our own client's. Waits for the compositor are bounded; the controller's clock is
// the test's.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "app/indicator/views/dictation_indicator_controller.h"
#include "app/indicator/views/wayland_indicator_desktop.h"
#include "platform/accessibility/workspace_memory.h"
#include "platform/session/notification.h"
#include "platform/sim/desk_world.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/desktop/desktop_session.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::indicator {
namespace {

namespace fs = std::filesystem;
namespace kit = platform::ui::testing;
using platform::testing::desktop::DesktopSession;
using platform::testing::desktop::WindowEvent;

struct SwayPill : kit::ViewTest {
  platform::MainQueue queue;
  platform::ManualClock clock;
  platform::sim::DeskWorld world{clock};  // the Wayland desktop's stand-in, one 1920 × 1080 screen
  platform::accessibility::WorkspaceMemory workspace{world};
  field::FrontmostApplication frontmost{workspace, platform::session::deliverOn(queue)};
  std::unique_ptr<platform::ui::LayerShell> shell;
  std::unique_ptr<WaylandIndicatorDesktop> desktop;
  std::unique_ptr<DictationIndicatorController> controller;
  std::optional<DictationTarget> target;

  // Connects to the session's compositor and makes the controller over it.
  void start() {
    auto connected = platform::ui::LayerShell::connect();
    ASSERT_TRUE(connected.has_value()) << connected.error();
    shell = std::move(*connected);
    const auto pid = world.launchApplication("org.freedesktop.WaylandSession", "Wayland session");
    world.activate(pid);
    target = DictationTarget{pid, "org.freedesktop.WaylandSession", "Wayland session"};
    desktop = std::make_unique<WaylandIndicatorDesktop>([this] { return shell->outputs(); }, workspace, frontmost);
    controller = std::make_unique<DictationIndicatorController>(DictationIndicatorController::Environment{
        .clock = clock,
        .queue = queue,
        .desktop = *desktop,
        .pillEnabled = [] { return true; },
        .fieldRingEnabled = [] { return false; },
        .displayAccessibility = [] { return DisplayAccessibility{}; },
        .log = [](const std::string&) {},
        .pillSurface = {PanelSurface::Kind::overlayLayer, shell.get()}});
  }
  ~SwayPill() override {
    controller.reset();
    kit::settle();
  }
  // The controller's clock forward in frames, Qt's events (the compositor's answers among them) run.
  void advance(double seconds) {
    for (double done = 0; done < seconds - 1e-9; done += 1.0 / 60) {
      clock.advance(std::chrono::microseconds(16'667));
      queue.runPending();
      QCoreApplication::processEvents();
    }
    QTest::qWait(150);  // the compositor shows the last frame
  }
  // The compositor's output as grim takes it.
  QImage shot(DesktopSession& session, const std::string& name) {
    const fs::path file = kit::snapshotFile("app_indicator_sway", name);
    const auto taken = session.run({"grim", file.string()});
    EXPECT_EQ(taken.status, 0) << taken.output;
    return QImage(QString::fromStdString(file.string()));
  }
};

// How many pixels of `area` are near the pill's face (#1D1D1F at 0.92 over the window).
int darkPixels(const QImage& image, const QRect& area) {
  int dark = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() < 70 && c.green() < 70 && c.blue() < 70) ++dark;
    }
  return dark;
}

// The 44 × 28 capsule in the middle of the 48-point panel whose top-left is `panel`.
QRect capsuleOf(QPoint panel) { return {panel + QPoint(4, 14), QSize(40, 20)}; }

bool onPath(const char* program) { return platform::testing::runProgram({"sh", "-c", std::string("command -v ") + program}).status == 0; }

TEST_F(SwayPill, WithoutACaretThePillShowsAtTheScreensPlaceOnTheOverlayLayerAndGoesAtTheEnd) {
  TAMSEL_DESKTOP_LANE(session, .wayland = true);
  if (!onPath("grim")) GTEST_SKIP() << "the lane needs grim (scripts/wayland installs it)";
  auto opened = session->openTestWindow();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto& window = **opened;
  window.focus("plain");
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(shell->outputs().size(), 1u);
  const QRect output = shell->outputs().front().geometry;

  // The screen's place for "no caret known": centred, 24 points above the output's bottom.
  const QPoint place(output.width() / 2 - 24, output.height() - 24 - 48);
  // The window drawn first (the compositor shows black where it has no frame yet).
  QImage before;
  for (int round = 0; round < 50; ++round) {
    before = shot(*session, "before");
    if (before.isNull() || darkPixels(before, capsuleOf(place)) < 20) break;
    QTest::qWait(100);
  }
  ASSERT_FALSE(before.isNull());
  ASSERT_LT(darkPixels(before, capsuleOf(place)), 20) << "the window's own pixels there are light";

  const DictationSessionID id{platform::Uuid::random()};
  controller->begin(id, target, DictationIndicatorContent{});
  advance(0.5);
  EXPECT_FALSE(controller->panel()->isVisible()) << "held for a real caret";
  advance(1.2);
  ASSERT_TRUE(controller->panel()->isVisible());
  ASSERT_NE(controller->panel()->overlay(), nullptr);
  EXPECT_TRUE(controller->panel()->overlay()->shown());
  EXPECT_EQ(controller->panel()->overlay()->geometry(), QRect(place, QSize(48, 48)));

  const QImage during = shot(*session, "during");
  EXPECT_GT(darkPixels(during, capsuleOf(place)), 40 * 20 / 2) << "the pill's face on screen";
  EXPECT_LT(darkPixels(during, QRect(place - QPoint(0, 60), QSize(48, 48))), 20) << "and nothing above it";

  // The surface takes no keyboard focus: the entry still gets the keys.
  const auto typed = session->run({"wtype", "pill"});
  ASSERT_EQ(typed.status, 0) << typed.output;
  EXPECT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["text"] == "pill"; }))
      << "the entry lost the keyboard to the pill";

  controller->end(id, DictationIndicatorDismissal::completed);
  advance(1.0);
  EXPECT_FALSE(controller->hasPanel());
  kit::settle();
  QTest::qWait(150);
  const QImage after = shot(*session, "after");
  EXPECT_LT(darkPixels(after, capsuleOf(place)), 20) << "the pill is gone";
}

TEST_F(SwayPill, ACaretInScreenCoordinatesPutsThePillBelowIt) {
  TAMSEL_DESKTOP_LANE(session, .wayland = true);
  if (!onPath("grim")) GTEST_SKIP() << "the lane needs grim (scripts/wayland installs it)";
  auto opened = session->openTestWindow();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  opened.value()->focus("plain");
  start();
  if (HasFatalFailure()) return;
  const QRect output = shell->outputs().front().geometry;

  // The caret's top-left at (400, 300) of the compositor's space, 20 high, as GNOME's shell gives
  // the input method (SetCursorLocation) and TamselInput hands it on: turned over the stand-in's
  // 1080-high screen.
  DictationIndicatorContent content;
  content.caretRect = ScreenRect{400, 1080 - 320, 2, 20};
  content.caretSource = "ime-composition";
  const DictationSessionID id{platform::Uuid::random()};
  controller->begin(id, target, content);
  advance(0.2);
  ASSERT_TRUE(controller->panel()->isVisible()) << "a real caret shows it at once";
  // Centred below the caret: the panel's middle 3 + 15 points under the caret's bottom edge (320).
  const QPoint place(401 - 24, 320 + 3 + 15 - 24);
  EXPECT_EQ(controller->panel()->overlay()->geometry(), QRect(place, QSize(48, 48)))
      << "output " << output.width() << "x" << output.height();
  const QImage during = shot(*session, "below-caret");
  EXPECT_GT(darkPixels(during, capsuleOf(place)), 40 * 20 / 2) << "the pill's face below the caret";
  controller->tearDown();
  kit::settle();
}

TEST_F(SwayPill, OnAnOutputAtTwiceTheScaleThePillIsDrawnAtItsPixels) {
  TAMSEL_DESKTOP_LANE(session, .wayland = true);
  if (!onPath("grim")) GTEST_SKIP() << "the lane needs grim (scripts/wayland installs it)";
  ASSERT_EQ(session->run({"swaymsg", "output * scale 2"}).status, 0);
  auto opened = session->openTestWindow();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  opened.value()->focus("plain");
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(shell->outputs().size(), 1u);
  const auto output = shell->outputs().front();
  EXPECT_EQ(output.scale, 2);
  EXPECT_EQ(output.geometry, QRect(0, 0, 640, 360)) << "its logical size (xdg-output)";

  DictationIndicatorContent content;
  content.caretRect = ScreenRect{200, 1080 - 120, 2, 20};  // top-left (200, 100), 20 high
  content.caretSource = "ime-composition";
  controller->begin(DictationSessionID{platform::Uuid::random()}, target, content);
  advance(0.2);
  ASSERT_TRUE(controller->panel()->isVisible());
  const QPoint place(201 - 24, 120 + 3 + 15 - 24);
  EXPECT_EQ(controller->panel()->overlay()->geometry(), QRect(place, QSize(48, 48)));
  // grim shoots at the output's pixels: every point two of them.
  const QImage during = shot(*session, "scale-2");
  ASSERT_EQ(during.size(), QSize(1280, 720));
  const QRect face = capsuleOf(place);
  const QRect facePixels(face.topLeft() * 2, face.size() * 2);
  EXPECT_GT(darkPixels(during, facePixels), facePixels.width() * facePixels.height() / 2) << "the face at twice its points";
  EXPECT_LT(darkPixels(during, QRect(QPoint(place.x() + 48, place.y()) * 2, QSize(96, 96))), 20)
      << "nothing right of the panel (a panel drawn at twice its size would reach there)";
  controller->tearDown();
  kit::settle();
}

TEST_F(SwayPill, ACaretOnASecondOutputPutsThePillOnThatOutput) {
  TAMSEL_DESKTOP_LANE(session, .wayland = true);
  if (!onPath("grim")) GTEST_SKIP() << "the lane needs grim (scripts/wayland installs it)";
  start();
  if (HasFatalFailure()) return;
  const auto added = session->run({"swaymsg", "create_output"});
  ASSERT_EQ(added.status, 0) << added.output;
  for (int round = 0; round < 100 && shell->outputs().size() < 2; ++round) QTest::qWait(20);
  const auto outputs = shell->outputs();
  ASSERT_EQ(outputs.size(), 2u) << "the new output was never announced";
  const QRect second = outputs[1].geometry;
  ASSERT_GT(second.x(), 0) << "sway puts the new output right of the first";
  // The test window on the second output, so that the pill's face stands out there; the first
  // shows sway's background.
  ASSERT_EQ(session->run({"swaymsg", "focus output " + outputs[1].name}).status, 0);
  auto opened = session->openTestWindow();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  opened.value()->focus("plain");

  // The caret 400 right of the second output's left edge, 300 below its top.
  DictationIndicatorContent content;
  content.caretRect = ScreenRect{second.x() + 400.0, 1080 - 320.0 - second.y(), 2, 20};
  content.caretSource = "ime-composition";
  const QImage before = shot(*session, "second-output-before");
  const DictationSessionID id{platform::Uuid::random()};
  controller->begin(id, target, content);
  advance(0.2);
  ASSERT_TRUE(controller->panel()->isVisible());
  const QPoint place(second.x() + 401 - 24, second.y() + 320 + 3 + 15 - 24);
  EXPECT_EQ(controller->panel()->overlay()->geometry(), QRect(place, QSize(48, 48)));
  // grim shoots every output side by side in the compositor's space.
  const QImage during = shot(*session, "second-output");
  EXPECT_GT(darkPixels(during, capsuleOf(place)), 40 * 20 / 2) << "the pill's face on the second output";
  // The same place of the first output (sway's background there) is as it was before.
  const QRect onFirst = capsuleOf(place - QPoint(second.x(), 0));
  int changed = 0;
  for (int y = onFirst.top(); y <= onFirst.bottom(); ++y)
    for (int x = onFirst.left(); x <= onFirst.right(); ++x) changed += before.pixel(x, y) != during.pixel(x, y);
  EXPECT_LT(changed, 20) << "the pill also shows on the first output";
  controller->tearDown();
  kit::settle();
}

}  // namespace
}  // namespace tamsel::app::indicator
