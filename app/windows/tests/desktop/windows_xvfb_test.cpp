// The windows as real X11 windows (run under xvfb-run with Qt's xcb platform, no window manager, so
// the positions asked for are the positions had): the main window, the tray item's panel and a
// caret-side floating panel, their geometry, and who takes the keyboard. Waits are bounded: the X
// server's answers cannot be driven by a clock.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QWindow>

#include "app/windows/status_bar_controller.h"
#include "app/windows/tests/windows_test_support.h"
#include "platform/testing/run_command.h"
#include "platform/ui/activation_token.h"
#include "platform/ui/floating_panel.h"

namespace tamsel::app::windows {
namespace {

class XvfbWindows : public WindowsFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run with TAMSEL_UI_TEST_PLATFORM=xcb";
    state = makeState();
    windows.setAppState(state);
  }
  // Qt's events and the main queue until `done` holds (at most 5 s of real time).
  bool until(const std::function<bool()>& done) {
    for (int round = 0; round < 250 && !done(); ++round) {
      settle();
      QTest::qWait(20);
    }
    return done();
  }
  std::shared_ptr<AppState> state;
};

TEST_F(XvfbWindows, TheMainWindowOpensAtItsSizeAndTakesTheKeyboard) {
  windows.open("open request");
  ASSERT_TRUE(until([&] { return windows.window() != nullptr && windows.window()->isVisible(); }));
  HostWindow* window = windows.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  ASSERT_TRUE(until([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }));
  EXPECT_EQ(window->size(), QSize(680, 560));
  EXPECT_EQ(window->windowHandle()->geometry().size(), QSize(680, 560)) << "the X window's own";
  kit::snapshot(*window, "xvfb", "main_window");
}

// A second start's startup ID, handed over, goes with the main window it brings forward: xprop (an
// independent reader of the X server) finds it on the window.
TEST_F(XvfbWindows, AHandedOverStartupIdGoesWithTheWindowItBringsForward) {
  platform::ui::setNextActivationToken("launcher-42-host-Tamsel-0_TIME31337");
  windows.open("open request");
  ASSERT_TRUE(until([&] { return windows.window() != nullptr && windows.window()->isVisible(); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(windows.window()));
  const std::string id = std::to_string(windows.window()->winId());
  const std::string props = platform::testing::commandOutput("xprop -id " + id + " _NET_STARTUP_ID");
  EXPECT_EQ(props, "_NET_STARTUP_ID(UTF8_STRING) = \"launcher-42-host-Tamsel-0_TIME31337\"\n");
}

TEST_F(XvfbWindows, TheTraysPanelOpensUnderTheItemTakesKeysAndEscapeClosesIt) {
  platform::ui::TrayItem tray;
  StatusBarController bar({.appState = state, .center = notifications, .main = driven.queue, .clock = clock,
                           .standard = *standard, .windows = windows, .tray = tray,
                           .textLog = [this](std::string_view line) { log.emplace_back(line); },
                           .workspace = nullptr,
                           .panelContent = [](AppState&) -> QWidget* {
                             auto* content = new QLabel("Panel");
                             content->setFixedSize(320, 180);
                             return content;
                           },
                           .markName = "MenuBarIcon"});
  QCursor::setPos(600, 20);  // no tray host here: the cursor stands for the item
  ASSERT_TRUE(until([] { return QCursor::pos() == QPoint(600, 20); }));
  tray.click();
  ASSERT_TRUE(until([&] { return bar.panel() != nullptr && bar.panel()->isVisible(); }));
  MenuBarPanel* panel = bar.panel();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
  const QRect item = tray.geometry();
  const QRect placed = panel->windowHandle()->geometry();
  EXPECT_EQ(placed.size(), QSize(320, 180));
  EXPECT_NEAR(placed.center().x(), item.center().x(), 1);
  EXPECT_EQ(placed.top(), item.bottom() + 1 + 4);
  ASSERT_TRUE(until([&] { return QGuiApplication::focusWindow() == panel->windowHandle(); })) << "it takes the keyboard";
  kit::snapshot(*panel, "xvfb", "menu_bar_panel");
  QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
  ASSERT_TRUE(until([&] { return bar.panel() == nullptr; })) << "Escape closes it";
}

TEST_F(XvfbWindows, ACaretSidePanelShowsWhereItIsPutAndLeavesTheKeyboardAlone) {
  windows.open("open request");
  ASSERT_TRUE(until([&] { return windows.window() != nullptr && windows.window()->isVisible(); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(windows.window()));
  QWindow* focused = windows.window()->windowHandle();
  ASSERT_TRUE(until([&] { return QGuiApplication::focusWindow() == focused; }));

  platform::ui::FloatingPanel pill(platform::ui::FloatingPanel::Kind::caretSide);
  pill.setGeometry(QRect(200, 300, 160, 36));
  pill.present();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pill));
  for (int round = 0; round < 10; ++round) {  // time for a focus change to arrive, were one coming
    settle();
    QTest::qWait(20);
  }
  EXPECT_EQ(pill.windowHandle()->geometry(), QRect(200, 300, 160, 36));
  EXPECT_EQ(QGuiApplication::focusWindow(), focused) << "the caret-side panel took no focus";
  EXPECT_FALSE(pill.isActiveWindow());
}

}  // namespace
}  // namespace tamsel::app::windows
