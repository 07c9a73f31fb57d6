// The caret-side panels as real X11 windows on a scaled desktop (run under xvfb-run with Qt's xcb
// platform and no window manager, after the command line set Xft.dpi to 192 and split the root
// window into two RandR monitors, "Left" the primary and "Right"): the workspace's screens with
// their names and scale, the pill placed below a caret given in root pixels and drawn at twice its
// points, and the parked overlay's card with its transcript. xrandr, xwininfo, the lane's GDK
// screenshots and tesseract are the independent views. Waits are bounded: the X server's answers
// cannot be driven by a clock.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "app/indicator/views/dictation_indicator_controller.h"
#include "app/indicator/views/parked_dictation_overlay.h"
#include "platform/accessibility/x11_workspace.h"
#include "platform/session/notification.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::indicator {
namespace {

namespace fs = std::filesystem;
namespace kit = platform::ui::testing;
using platform::accessibility::X11Workspace;

// `xwininfo -id`'s absolute frame of a window, in root pixels.
Rect rootFrameOf(WId window) {
  const auto info = platform::testing::runProgram({"xwininfo", "-id", std::to_string(window)}).output;
  auto number = [&](const char* label) {
    std::smatch m;
    const std::regex pattern(std::string(label) + R"(:\s+(-?\d+))");
    return std::regex_search(info, m, pattern) ? std::stod(m[1]) : -1.0;
  };
  return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")};
}

fs::path shotsFolder() {
  const fs::path shots = fs::path(platform::testing::buildPath("snapshots/desktop"));
  fs::create_directories(shots);
  return shots;
}

struct XvfbIndicator : kit::ViewTest {
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run with TAMSEL_UI_TEST_PLATFORM=xcb";
    workspace = X11Workspace::open("", platform::Clock::monotonic());
    ASSERT_TRUE(workspace);
    frontmost = std::make_unique<field::FrontmostApplication>(*workspace, platform::session::deliverOn(queue));
    desktop = std::make_unique<WorkspaceIndicatorDesktop>(*workspace, *frontmost);
  }
  // Qt's events until `done` holds (at most 5 s of real time).
  static bool until(const std::function<bool()>& done) {
    for (int round = 0; round < 250 && !done(); ++round) QTest::qWait(20);
    return done();
  }
  platform::MainQueue queue;
  std::unique_ptr<X11Workspace> workspace;
  std::unique_ptr<field::FrontmostApplication> frontmost;
  std::unique_ptr<WorkspaceIndicatorDesktop> desktop;
};

TEST_F(XvfbIndicator, TheScreensAreRandRsMonitorsAtTheScaleOfXftDpi) {
  // xrandr's own list: " 0: *Left 1280/340x1600/450+0+0  screen".
  const auto listed = platform::testing::runProgram({"xrandr", "--listmonitors"}).output;
  std::vector<platform::accessibility::ScreenInfo> expected;
  const std::regex line(R"(\d+: [+*]*(\S+) (\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+))");
  for (std::sregex_iterator m(listed.begin(), listed.end(), line), end; m != end; ++m) {
    const Rect frame{std::stod((*m)[4]), std::stod((*m)[5]), std::stod((*m)[2]), std::stod((*m)[3])};
    expected.push_back({frame, frame, (*m)[1], 2});
  }
  ASSERT_EQ(expected.size(), 2u) << listed;
  EXPECT_EQ(workspace->screenInfos(), expected) << "the primary first, the whole monitor visible without a work area";
  EXPECT_EQ(expected.front().name, "Left");

  // In the indicator's points: halved, turned over about the primary's bottom.
  const auto screens = desktop->screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[1].frame, (Rect{640, 0, 640, 800}));
  EXPECT_EQ(screens[1].name, "Right");
  EXPECT_EQ(screens[1].scale, 2);
  EXPECT_EQ(desktop->pixelsPerPoint(), 2);
  EXPECT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2) << "Qt reads the same Xft.dpi";
}

TEST_F(XvfbIndicator, ThePillHangsBelowARootPixelCaretAtTwiceItsPoints) {
  // A clock of the test: no wake outlives the case (the X server's answers are waited for).
  platform::ManualClock clock;
  DictationIndicatorController controller({.clock = clock,
                                           .queue = queue,
                                           .desktop = *desktop,
                                           .pillEnabled = [] { return true; },
                                           .fieldRingEnabled = [] { return false; },
                                           .displayAccessibility = [] { return DisplayAccessibility{}; },
                                           .log = [](const std::string&) {}});
  // A caret of 36 root pixels on the right monitor, its top at (2000, 400): in points (1000, 582)
  // from the bottom-left, 18 high; the pill's 48-point panel centred below it, 3 + 15 points apart.
  DictationIndicatorContent content;
  content.caretRect = ScreenRect{2000, 1600 - 436, 2, 36};
  content.caretSource = "accessibility";
  const DictationSessionID id{platform::Uuid::random()};
  controller.begin(id, std::nullopt, content);
  auto* panel = controller.panel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
  EXPECT_EQ(panel->origin(), (Point{977, 540}));
  // X11's own view: 96 root pixels square, its top 12 pixels above the caret's bottom (the face
  // starts 20 pixels lower, 8 below the line), centred on the caret.
  Rect root;
  EXPECT_TRUE(until([&] {
    root = rootFrameOf(panel->winId());
    return root == Rect{1954, 424, 96, 96};
  })) << root.x << "," << root.y << " " << root.width << "x" << root.height;
  controller.tearDown();
  kit::settle();
}

TEST_F(XvfbIndicator, AParkedDictationShowsTheCardWithItsTranscript) {
  ParkedDictationOverlayController overlay({.desktop = *desktop, .applicationIcon = {}, .log = {}});
  overlay.show(DictationSessionID{platform::Uuid::random()}, DictationTarget{std::nullopt, "x11.notes", "Notes"},
               "hello world");
  auto* panel = overlay.panel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
  // Near the top centre of the main (primary) screen: (320 - 210, 800 - 170) in points, 420 × 118.
  Rect root;
  EXPECT_TRUE(until([&] {
    root = rootFrameOf(panel->winId());
    return root == Rect{220, 104, 840, 236};
  })) << root.x << "," << root.y << " " << root.width << "x" << root.height;
  QTest::qWait(200);  // the card drawn

  // The screen as the X server holds it, read by GDK, and its text as tesseract reads it.
  const auto shot = (shotsFolder() / "parked-overlay-x11.png").string();
  const auto taken = platform::testing::runProgram(
      {TAMSEL_PYTHON, platform::testing::sourcePath("platform/testing/desktop/screen.py"), "shot", shot});
  ASSERT_EQ(taken.status, 0) << taken.output;
  const auto read = platform::testing::runProgram({"tesseract", shot, "-", "--psm", "3"});
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_NE(read.output.find("hello world"), std::string::npos) << read.output << " (the screen: " << shot << ")";
  EXPECT_NE(read.output.find("Notes"), std::string::npos) << read.output;
  overlay.hide();
  kit::settle();
}

}  // namespace
}  // namespace tamsel::app::indicator
