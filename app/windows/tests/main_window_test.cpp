#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>

#include "app/views/kit/appearance.h"
#include "app/views/kit/window_palette.h"
#include "app/windows/window_presence.h"
#include "app/windows/pages_opener.h"
#include "app/windows/tests/windows_test_support.h"
#include "platform/ui/floating_panel.h"
#include "platform/session/software_updater.h"

namespace tamsel::app::windows {
namespace {

using Policy = TaskbarPresence::Policy;

class MainWindowTest : public WindowsFixture {
 protected:
  void SetUp() override { state = makeState(); }
  std::shared_ptr<AppState> state;
};

TEST_F(MainWindowTest, BeforeTheStateIsSetNothingIsShown) {
  windows.open("tray");
  settle();
  EXPECT_EQ(log, std::vector<std::string>{"MAIN WINDOW: tray: no app state yet; nothing to show"});
  EXPECT_EQ(windows.window(), nullptr);
  EXPECT_FALSE(windows.opening());
  EXPECT_EQ(policy.changes(), 0);
}

TEST_F(MainWindowTest, TwoOpensMakeOneWindowAndLogBothTimes) {
  windows.setAppState(state);
  windows.open("open request");
  EXPECT_TRUE(windows.opening()) << "until the window has come forward";
  EXPECT_EQ(policy.policy(), Policy::regular);
  settle();
  EXPECT_FALSE(windows.opening());
  HostWindow* first = windows.window();
  ASSERT_NE(first, nullptr);
  windows.open("tray");
  settle();
  EXPECT_EQ(windows.window(), first);
  EXPECT_EQ(windows.windows().size(), 1u);
  EXPECT_EQ(lines("MAIN WINDOW: "), (std::vector<std::string>{"MAIN WINDOW: open request", "MAIN WINDOW: tray"}));
  const auto shown = lines("WINDOW: ");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[0].starts_with("WINDOW: tamsel-main shown (visible true, focused ")) << shown[0];
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowTitle(), "Tamsel");
  EXPECT_EQ(first->size(), QSize(680, 560));
  kit::snapshot(*first, "app_windows", "main_window_placeholder");
}

TEST_F(MainWindowTest, AWindowLargerThanTheScreenOpensInsideItsAvailableArea) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  HostWindow* window = windows.make([] { return new QLabel("Large"); }, "large", "Large", area.size() + QSize(300, 200));
  windows.show(*window);
  settle();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(area.contains(window->frameGeometry()))
      << window->frameGeometry().x() << "," << window->frameGeometry().y() << " " << window->frameGeometry().width() << "x"
      << window->frameGeometry().height();
  window->close();
  settle();
}

TEST_F(MainWindowTest, ClosingReleasesTheContentAndReopeningRebuildsItInTheSameFrame) {
  windows.setAppState(state);
  int builds = 0;
  windows.setOverviewBuilder([&](AppState&) -> QWidget* {
    ++builds;
    auto* content = new QLabel("Overview");
    content->setObjectName("overview");
    content->setMinimumSize(400, 300);
    return content;
  });
  windows.open("open request");
  settle();
  HostWindow* window = windows.window();
  window->setGeometry(QRect(window->pos() + QPoint(30, 20), QSize(700, 600)));
  settle();
  const QRect frame = window->geometry();
  QPointer<QWidget> content = window->content();
  ASSERT_TRUE(content);
  EXPECT_EQ(window->minimumSize(), QSize(400, 300)) << "the content's minimum, nothing more";
  window->close();
  settle();
  EXPECT_FALSE(content) << "released on close";
  EXPECT_EQ(window->content(), nullptr);
  windows.open("open request");
  settle();
  EXPECT_EQ(window->geometry(), frame);
  EXPECT_EQ(builds, 2);
  EXPECT_NE(kit::find(*window, "overview"), nullptr);
}

TEST_F(MainWindowTest, TheDesktopTurningDarkBuildsTheShownContentAgainInTheDarkPalette) {
  TAMSEL_SETS_BOTH_PALETTES();
  windows.setAppState(state);
  std::vector<platform::ui::Appearance> builtIn;
  windows.setOverviewBuilder([&](AppState&) -> QWidget* {
    auto* content = new QLabel("Overview");
    content->setObjectName("overview");
    builtIn.push_back(platform::ui::appearanceOf(*content));
    return content;
  });
  windows.open("open request");
  settle();
  HostWindow* window = windows.window();
  const QRect frame = window->geometry();
  views::applyWindowPalette(platform::ui::Appearance::light);  // the same appearance: nothing to build
  settle();
  EXPECT_EQ(window->builds(), 1);
  views::applyWindowPalette(platform::ui::Appearance::dark);  // as the settings portal's change does
  settle();
  EXPECT_EQ(window->builds(), 2) << "built again, once";
  EXPECT_EQ(window->geometry(), frame);
  ASSERT_NE(kit::find(*window, "overview"), nullptr);
  EXPECT_EQ(platform::ui::appearanceOf(*kit::find(*window, "overview")), platform::ui::Appearance::dark);
  kit::restoreRunPalette();
  settle();
  EXPECT_EQ(window->builds(), 3);
  window->close();
  settle();
  views::applyWindowPalette(platform::ui::Appearance::dark);
  settle();
  EXPECT_EQ(window->builds(), 3) << "a closed window builds nothing";
  EXPECT_EQ(builtIn, (std::vector<platform::ui::Appearance>{platform::ui::Appearance::light, platform::ui::Appearance::dark,
                                                            platform::ui::Appearance::light}));
  kit::restoreRunPalette();
  settle();
}

TEST_F(MainWindowTest, AMinimisedWindowIsRestoredWhenOpened) {
  windows.setAppState(state);
  windows.open("open request");
  settle();
  windows.window()->showMinimized();
  settle();
  windows.open("open request");
  settle();
  EXPECT_FALSE(windows.window()->isMinimized());
  EXPECT_TRUE(windows.window()->isVisible());
}

TEST_F(MainWindowTest, TheSettingsWindowNeedsTheStateAndTheUpdater) {
  WindowPagesOpener pages(windows, policy, [this](std::string_view line) { log.emplace_back(line); });
  pages.open();
  windows.setAppState(state);
  pages.open();
  EXPECT_EQ(log, std::vector<std::string>(2, "SETTINGS WINDOW: not ready yet; nothing to show"));
  EXPECT_EQ(policy.changes(), 0);
  platform::session::NullSoftwareUpdater updater;
  pages.setUpdater(&updater);
  pages.open();
  settle();
  ASSERT_NE(pages.window(), nullptr);
  EXPECT_EQ(pages.window()->id(), "tamsel-settings");
  EXPECT_EQ(pages.window()->windowTitle(), "Tamsel Settings");
  EXPECT_EQ(pages.window()->size(), QSize(1100, 560));
  EXPECT_EQ(policy.policy(), Policy::regular);
  EXPECT_FALSE(windows.opening()) << "the settings window leaves the main window's flag alone";
  pages.open();
  settle();
  EXPECT_EQ(windows.windows().size(), 1u);
  EXPECT_EQ(lines("WINDOW: tamsel-settings shown").size(), 2u);
}

TEST_F(MainWindowTest, ClosingTheLastOrdinaryWindowReturnsToTheSettingUnlessTheMainWindowIsOpening) {
  windows.setAppState(state);
  WindowPresence presence(policy, windows, driven.queue, *standard);
  EXPECT_EQ(presence.settingsPolicy(), Policy::accessory) << "absent: accessory";
  windows.open("open request");
  settle();
  EXPECT_EQ(policy.policy(), Policy::regular);
  windows.window()->close();
  settle();
  EXPECT_EQ(policy.policy(), Policy::accessory);

  // A close checked while the main window is being opened keeps the regular policy.
  windows.open("open request");
  settle();
  windows.window()->close();
  windows.open("open request");  // opening until the next turn: the check queued by the close sees it
  settle();
  EXPECT_EQ(policy.policy(), Policy::regular);

  (void)standard->set(true, views::Appearance::showInDockKey);
  windows.window()->close();
  settle();
  EXPECT_EQ(policy.policy(), Policy::regular) << "general.showInDock keeps it";
}

TEST_F(MainWindowTest, APanelBecomingActiveOrClosingLeavesThePolicyAlone) {
  WindowPresence presence(policy, windows, driven.queue, *standard);
  platform::ui::FloatingPanel panel(platform::ui::FloatingPanel::Kind::keyTaking);
  panel.present();
  settle();
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(&panel, &activate);
  panel.close();
  settle();
  EXPECT_EQ(policy.changes(), 0);
}

}  // namespace
}  // namespace tamsel::app::windows
