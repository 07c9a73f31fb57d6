#include <algorithm>

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "app/windows/window_presence.h"
#include "app/windows/menu_commands.h"
#include "app/windows/tests/windows_test_support.h"
#include "platform/ui/floating_panel.h"

namespace tamsel::app::windows {
namespace {

class MenuCommandsTest : public WindowsFixture {
 protected:
  MenuCommands commands{{.openSettings = [this] { ++settings; },
                         .openURL = [this](const QUrl& url) { opened.push_back(url.toString().toStdString()); },
                         .openReport = [this] { ++reports; },
                         .openPlayer = [this] { ++players; },
                         .quit = [this](std::string_view source) { quits.emplace_back(source); },
                         .windowsFrontToBack = [this] { return presence.orderedWindows(); },
                         .textLog = [this](std::string_view line) { log.emplace_back(line); },
                         .website = "https://tamsel.example"}};
  WindowPresence presence{policy, windows, driven.queue, *standard};
  int settings = 0, reports = 0, players = 0;
  std::vector<std::string> quits;
  std::vector<std::string> opened;
};

TEST_F(MenuCommandsTest, TheCommandsHaveTheirTitlesShortcutsAndActions) {
  struct Case {
    std::string_view title;
    QKeySequence shortcut;
  } cases[] = {{"Settings…", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
               {"What’s New in Tamsel", {}},
               {"Report a dictation issue…", {}},
               {"Quit Tamsel", QKeySequence(Qt::CTRL | Qt::Key_Q)},
               {"Close Window", QKeySequence(Qt::CTRL | Qt::Key_W)},
               {"Tamsel Player", {}}};
  ASSERT_EQ(commands.actions().size(), 6);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    QAction* action = commands.actions()[static_cast<int>(i)];
    EXPECT_EQ(action->text().toStdString(), cases[i].title);
    EXPECT_EQ(action->shortcut(), cases[i].shortcut) << cases[i].title;
    const auto listed = commands.trayMenu().actions();
    // The tray's menu names no window: every command but "Close Window" is in it too.
    EXPECT_EQ(std::ranges::any_of(listed, [&](QAction* item) { return item->text() == action->text(); }),
              cases[i].title != MenuCommands::closeTitle)
        << cases[i].title;
  }
  commands.action(MenuCommands::settingsTitle)->trigger();
  commands.action(MenuCommands::whatsNewTitle)->trigger();
  commands.action(MenuCommands::reportTitle)->trigger();
  commands.action(MenuCommands::quitTitle)->trigger();
  commands.action(MenuCommands::playerTitle)->trigger();
  EXPECT_EQ(settings, 1);
  EXPECT_EQ(players, 1);
  EXPECT_EQ(opened, std::vector<std::string>{"https://tamsel.example/changelog/"});
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"REPORT: opening the report window", "PLAYER: opening the player"}));
  EXPECT_EQ(quits, std::vector<std::string>{"key Ctrl+Q (a Quit item's shortcut)"});
  // The tray menu's Quit is a click.
  for (QAction* item : commands.trayMenu().actions())
    if (item->text() == "Quit Tamsel") item->trigger();
  EXPECT_EQ(quits.back(), "click (a Quit item in a menu or the tray panel)");
}

TEST_F(MenuCommandsTest, CheckForUpdatesFollowsWhetherTheUpdaterCanCheck) {
  platform::session::RecordingSoftwareUpdater updater;
  // Made after the updater, which it observes until it goes.
  MenuCommands commands{{.textLog = [](std::string_view) {}}};
  commands.addUpdateCheck(updater);
  commands.addUpdateCheck(updater);
  std::vector<std::string> titles;
  for (QAction* item : commands.trayMenu().actions())
    if (!item->isSeparator()) titles.push_back(item->text().toStdString());
  EXPECT_EQ(titles, (std::vector<std::string>{"Settings…", "Tamsel Player", "What’s New in Tamsel", "Check for Updates…", "Report a dictation issue…",
                                              "Quit Tamsel"}));
  QAction& check = commands.updateCheck()->action();
  EXPECT_TRUE(check.isEnabled());
  check.trigger();
  EXPECT_EQ(updater.calls(), std::vector<std::string>{"check"});
  updater.setCanCheckForUpdates(false);
  EXPECT_FALSE(check.isEnabled());
  updater.setCanCheckForUpdates(true);
  EXPECT_TRUE(check.isEnabled());

  // The null updater cannot check: shown, disabled.
  platform::session::NullSoftwareUpdater none;
  CheckForUpdatesView view(none, nullptr);
  std::unique_ptr<QAction> owned(&view.action());
  EXPECT_FALSE(view.action().isEnabled());
}

TEST_F(MenuCommandsTest, EveryWindowCarriesTheShortcuts) {
  auto state = makeState();
  windows.setAppState(state);
  windows.setCommands(commands.actions());
  windows.open("open request");
  settle();
  HostWindow* window = windows.window();
  kit::key(*window, Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(settings, 1);
  kit::key(*window, Qt::Key_W, Qt::ControlModifier);
  settle();
  EXPECT_FALSE(window->isVisible());
}

TEST_F(MenuCommandsTest, CloseWindowClosesTheFrontmostOrdinaryWindowAndNeverAPanel) {
  auto makeWindow = [](const char* name) {
    auto* window = new QWidget;
    window->setObjectName(name);
    window->resize(200, 100);
    return window;
  };
  std::unique_ptr<QWidget> back(makeWindow("back")), front(makeWindow("front"));
  platform::ui::FloatingPanel panel(platform::ui::FloatingPanel::Kind::keyTaking);
  commands.closeFrontmostWindow();  // nothing open: nothing happens

  back->show();
  front->show();
  panel.present();
  settle();
  for (QWidget* window : {back.get(), front.get(), static_cast<QWidget*>(&panel)}) {
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(window, &activate);  // the order the desktop activated them in
  }
  commands.closeFrontmostWindow();  // the panel is in front: the frontmost ordinary window goes
  settle();
  EXPECT_TRUE(panel.isVisible());
  EXPECT_FALSE(front->isVisible());
  EXPECT_TRUE(back->isVisible());
  commands.closeFrontmostWindow();
  settle();
  EXPECT_FALSE(back->isVisible());
  commands.closeFrontmostWindow();  // only the panel: nothing
  EXPECT_TRUE(panel.isVisible());
}

}  // namespace
}  // namespace tamsel::app::windows
