// The clone panel as a real X11 window (run under xvfb-run with Qt's xcb platform and no window
// manager, so the position asked for is the position had): in the corner, asking for every
// workspace, and asking again when shown after a hide. Waits are bounded: the X server's answers
// cannot be driven by a clock.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "app/vocabulary/voice/views/rivod_arizo_panel.h"
#include "platform/async/main_queue.h"
#include "platform/ui/every_workspace.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::vocabulary {
namespace {

namespace kit = platform::ui::testing;

struct RivodArizoPanelXvfb : kit::ViewTest {
  bool until(const std::function<bool()>& done) {
    for (int round = 0; round < 250 && !done(); ++round) {
      kit::settle();
      QTest::qWait(20);
    }
    return done();
  }
  platform::ManualClock clock;
  platform::MainQueue queue;
  RivodArizoJob job{{.synthesize = {}, .clock = clock, .main = queue.executor(), .log = {}}};
  RivodArizoPanel panel{job};
};

TEST_F(RivodArizoPanelXvfb, TheCardIsOnEveryWorkspaceInTheCorner) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run with TAMSEL_UI_TEST_PLATFORM=xcb";
  panel.show();
  QWidget& window = *panel.window();
  ASSERT_TRUE(until([&] { return window.isVisible(); }));
  EXPECT_TRUE(platform::ui::onEveryWorkspace(window));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(until([&] {
    return window.frameGeometry().bottomRight() == QPoint(area.right() - 20, area.bottom() - 20);
  })) << window.frameGeometry().x()
      << "," << window.frameGeometry().y();

  panel.hide();
  ASSERT_TRUE(until([&] { return !window.isVisible(); }));
  panel.show();
  ASSERT_TRUE(until([&] { return window.isVisible(); }));
  EXPECT_TRUE(platform::ui::onEveryWorkspace(window));
}

}  // namespace
}  // namespace tamsel::app::vocabulary
