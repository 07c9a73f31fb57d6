// The pill as a Wayland overlay surface shows it, without a compositor: its panel painted into a
// shared-memory buffer's bytes (what the surface attaches) against the same panel's own grab(), at
// one and two buffer pixels a point and at the follower's half opacity; and the Wayland desktop's
// screens and carets: outputs as screens, the primary first, and the stand-in workspace's carets
// turned over the primary output.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "app/indicator/views/dictation_indicator_controller.h"
#include "app/indicator/indicator_seed.h"
#include "app/indicator/views/wayland_indicator_desktop.h"
#include "app/indicator/tests/fixed_desktop.h"
#include "platform/accessibility/workspace_memory.h"
#include "platform/session/notification.h"
#include "platform/sim/desk_world.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::indicator {
namespace {

namespace kit = platform::ui::testing;

struct OverlayBuffer : kit::ViewTest {
  platform::MainQueue queue;
  platform::ManualClock clock;
  testing::FixedDesktop desktop;
  DictationIndicatorPanel panel{[this] { return desktop.panelSpace(); }};
  DictationIndicatorMotionView* view = nullptr;

  OverlayBuffer() {
    view = new DictationIndicatorMotionView(
        DictationIndicatorPhase::listening(), DictationIndicatorFrequencyLevels::zero(), seedFor(testing::session(1)),
        {clock, queue, [] { return DisplayAccessibility{}; }, [] { return true; }, false, {}}, &panel);
    view->setGeometry(0, 0, 48, 48);
    // A frame well into the listening phase, so that the strokes are drawn at full opacity.
    for (int i = 0; i < 60; ++i) view->displayLinkDidFire(i / 60.0, (i + 1) / 60.0);
  }
  ~OverlayBuffer() override { kit::settle(); }

  // The panel as an overlay surface's buffer holds it: `scale` buffer pixels a point.
  QImage buffer(int scale) {
    const QSize pixels(48 * scale, 48 * scale);
    bytes.assign(static_cast<std::size_t>(pixels.width() * 4 * pixels.height()), 0xAB);  // not yet clear
    platform::ui::paintShmBuffer(bytes.data(), pixels, pixels.width() * 4, scale,
                                 [&](QPainter& painter) { panel.paintContent(painter); });
    return QImage(bytes.data(), pixels.width(), pixels.height(), pixels.width() * 4, QImage::Format_ARGB32_Premultiplied)
        .copy();
  }
  std::vector<unsigned char> bytes;
};

// Largest channel difference of two premultiplied images of one size.
int largestDifference(const QImage& a, const QImage& b) {
  int most = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                       std::abs(qAlpha(p) - qAlpha(q))});
    }
  return most;
}

TEST_F(OverlayBuffer, TheBufferHoldsThePanelAsItsWindowDrawsIt) {
  const QImage painted = buffer(1);
  painted.save(QString::fromStdString(kit::snapshotFile("app_indicator_overlay", "pill-buffer").string()));
  const QImage grabbed = kit::image(panel).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ASSERT_EQ(painted.size(), grabbed.size());
  // The same drawing through two paths: each antialiased edge may round a unit apart.
  EXPECT_LE(largestDifference(painted, grabbed), 2);

  // The capsule's dark face in the middle, and clear (not the buffer's old bytes) outside it.
  EXPECT_EQ(kit::colourFamily(painted.pixelColor(8, 24)), kit::ColourFamily::black);
  EXPECT_EQ(qAlpha(painted.pixel(1, 1)), 0);
  EXPECT_EQ(qAlpha(painted.pixel(24, 4)), 0) << "above the 28-point capsule";
}

TEST_F(OverlayBuffer, AtTwoPixelsAPointEveryPointIsFourBufferPixels) {
  const QImage single = buffer(1);
  const QImage twice = buffer(2);
  twice.save(QString::fromStdString(kit::snapshotFile("app_indicator_overlay", "pill-buffer@2x").string()));
  ASSERT_EQ(twice.size(), QSize(96, 96));
  // Halved again, the picture is the one-pixel one (edges aside: finer there).
  const QImage halved = twice.scaled(48, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  int far = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x)
      if (std::abs(qAlpha(halved.pixel(x, y)) - qAlpha(single.pixel(x, y))) > 64) ++far;
  EXPECT_LT(far, 48) << "at most a thin outline differs";
  EXPECT_EQ(kit::colourFamily(twice.pixelColor(16, 48)), kit::ColourFamily::black);
  EXPECT_EQ(qAlpha(twice.pixel(48, 8)), 0);
}

TEST_F(OverlayBuffer, TheFollowersFadeDimsTheWholeBuffer) {
  const int whole = qAlpha(buffer(1).pixel(8, 24));
  panel.setWindowOpacity(0.5);
  const int half = qAlpha(buffer(1).pixel(8, 24));
  EXPECT_NEAR(half, whole / 2.0, 2);
}

TEST_F(OverlayBuffer, WhereNoSurfaceMayBePlacedThePillRunsUnseen) {
  // GNOME's case: the controller places, steps and ends the pill as anywhere, and nothing shows.
  std::vector<std::string> lines;
  desktop.frontmost = 42;
  DictationIndicatorController controller({.clock = clock,
                                           .queue = queue,
                                           .desktop = desktop,
                                           .pillEnabled = [] { return true; },
                                           .fieldRingEnabled = [] { return false; },
                                           .displayAccessibility = [] { return DisplayAccessibility{}; },
                                           .log = [&](const std::string& line) { lines.push_back(line); },
                                           .pillSurface = {PanelSurface::Kind::none, nullptr}});
  DictationIndicatorContent content;
  content.caretRect = ScreenRect{300, 400, 2, 18};
  content.caretSource = "ime-composition";
  controller.begin(testing::session(2), DictationTarget{42, "org.example.Notes", "Notes"}, content);
  queue.runPending();
  ASSERT_NE(controller.panel(), nullptr);
  EXPECT_FALSE(controller.panel()->isVisible());
  EXPECT_FALSE(controller.indicatorView()->displayLinkRunning()) << "no frames are drawn for nobody";
  EXPECT_EQ(controller.panel()->overlay(), nullptr);
  controller.end(testing::session(2), DictationIndicatorDismissal::completed);
  for (int i = 0; i < 200 && controller.hasPanel(); ++i) {
    clock.advance(std::chrono::milliseconds(10));
    queue.runPending();
  }
  EXPECT_FALSE(controller.hasPanel());
}

TEST(WaylandIndicatorDesktop, OutputsAreTheScreensAndTheStandInsCaretsTurnOverThePrimary) {
  platform::ManualClock clock;
  platform::sim::DeskWorld world(clock);  // one 1920 × 1080 screen, as TamselInput's stand-in
  platform::accessibility::WorkspaceMemory workspace(world);
  platform::MainQueue queue;
  field::FrontmostApplication frontmost(workspace, platform::session::deliverOn(queue));
  std::vector<platform::ui::LayerShellOutput> outputs{{"DP-2", QRect(1280, 0, 1920, 1080), 1},
                                                      {"HEADLESS-1", QRect(0, 0, 1280, 720), 2}};
  WaylandIndicatorDesktop desktop([&] { return outputs; }, workspace, frontmost);

  const auto screens = desktop.screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0], (IndicatorScreen{{0, 0, 1280, 720}, {0, 0, 1280, 720}, "HEADLESS-1", 2})) << "the origin's first";
  EXPECT_EQ(screens[1].frame, (Rect{1280, -360, 1920, 1080})) << "its top level with the primary's";
  EXPECT_EQ(desktop.primaryHeight(), 720);
  EXPECT_EQ(desktop.mouseLocation(), (Point{640, 360}));
  EXPECT_TRUE(desktop.windowList().empty());

  // A caret whose top-left is (400, 300) in the compositor's space, 20 high, as TamselInput hands
  // it on (turned over the stand-in's 1080): 320 above the primary output's bottom.
  const Rect caret{400, 1080 - 320, 2, 20};
  EXPECT_EQ(desktop.fromDesktop(caret), (Rect{400, 720 - 320, 2, 20}));
  outputs.clear();
  EXPECT_TRUE(desktop.screens().empty());
  EXPECT_EQ(desktop.mouseLocation(), (Point{0, 0}));
}

}  // namespace
}  // namespace tamsel::app::indicator
