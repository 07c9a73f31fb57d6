// The tray's panel with the menu-bar view as a real X11 window (run under xvfb-run with Qt's xcb
// platform, no window manager): its size, the state's flag while it is shown, and "Open Tamsel".
// Waits are bounded: the X server's answers cannot be driven by a clock.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include "app/settings/views/pages/tests/menu_bar_tray_support.h"

namespace tamsel::app::settings_pages {
namespace {

namespace kit = platform::ui::testing;

class XvfbTrayPanel : public TrayPanelFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run with TAMSEL_UI_TEST_PLATFORM=xcb";
    TrayPanelFixture::SetUp();
  }
  bool until(const std::function<bool()>& done) {
    for (int round = 0; round < 250 && !done(); ++round) {
      settle();
      QTest::qWait(20);
    }
    return done();
  }
};

TEST_F(XvfbTrayPanel, TheViewShowsInTheRealPanelAndOpenTamselLeavesIt) {
  auto& controller = make();
  state->setActiveInputDeviceName("Desk mic");
  QCursor::setPos(600, 20);  // no tray host here: the cursor stands for the item
  ASSERT_TRUE(until([] { return QCursor::pos() == QPoint(600, 20); }));
  tray.click();
  ASSERT_TRUE(until([&] { return controller.panel() != nullptr && controller.panel()->isVisible(); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.panel()));
  EXPECT_EQ(controller.panel()->windowHandle()->geometry().width(), MenuBarView::panelWidth);
  EXPECT_TRUE(state->menuBarPanelOpen());
  kit::snapshot(*controller.panel(), "xvfb", "menu_bar_view");
  auto* open = kit::find<QPushButton>(*controller.panel(), "openTamsel");
  ASSERT_TRUE(open);
  QTest::mouseClick(open, Qt::LeftButton);
  ASSERT_TRUE(until([&] { return windows.window() != nullptr && windows.window()->isVisible(); }));
  EXPECT_FALSE(state->menuBarPanelOpen());
}

}  // namespace
}  // namespace tamsel::app::settings_pages
