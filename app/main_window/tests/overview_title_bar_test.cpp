#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include "app/main_window/overview_title_bar.h"
#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::main_window {
namespace {

namespace kit = platform::ui::testing;

class TitleBarTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    kit::app();
    state = makeState();
  }
  std::unique_ptr<OverviewTitleBar> make(bool canaryBuild, bool withPlayer = false) {
    std::function<void()> openPlayer;
    if (withPlayer) openPlayer = [this] { ++players; };
    auto bar = std::make_unique<OverviewTitleBar>(
        *state, OverviewTitleBar::Surroundings{.canary = canaryBuild,
                                               .version = "2.4",
                                               .openReport = [this] { ++reports; },
                                               .openPlayer = openPlayer,
                                               .openURL = [this](const QUrl& url) { opened.push_back(url.toString().toStdString()); },
                                               .website = "https://tamsel.example",
                                               .log = [this](std::string_view line) { logged.emplace_back(line); }});
    bar->resize(680, 28);
    bar->show();
    kit::settle();
    return bar;
  }
  // The entry as the menu shows it ("&&" is one ampersand).
  static QString shown(const QAction& action) { return QString(action.text()).replace("&&", "&"); }
  QAction* item(OverviewTitleBar& bar, const char* title) {
    for (QAction* action : bar.helpMenu().actions())
      if (shown(*action) == title) return action;
    ADD_FAILURE() << title;
    return nullptr;
  }

  std::shared_ptr<AppState> state;
  int reports = 0, players = 0;
  std::vector<std::string> opened, logged;
};

TEST_F(TitleBarTest, NameVersionAndTheLessonCounter) {
  auto bar = make(true);
  EXPECT_EQ(kit::shownText(*kit::find(*bar, "productName")), "Tamsel Canary");
  EXPECT_EQ(kit::shownText(*kit::find(*bar, "version")), "2.4");
  EXPECT_FALSE(kit::isShown(*kit::find(*bar, "lessonCounter"))) << "no lesson runs";
  // The window manager draws the window's buttons: no gap for them, the mark leads the row.
  auto* mark = kit::find<QLabel>(*bar, "headerMark");
  ASSERT_NE(mark, nullptr);
  EXPECT_FALSE(mark->pixmap().isNull());
  EXPECT_LE(mark->geometry().left(), 16);
  EXPECT_LT(mark->geometry().right(), kit::find(*bar, "productName")->geometry().left());

  lessons.start(LessonID::sendIt, *state);
  bar->refresh();
  kit::settle();
  EXPECT_EQ(kit::shownText(*kit::find(*bar, "lessonCounter")), "· Lesson 4 of 7");
  lessons.start(LessonID::ceoMode, *state);
  EXPECT_EQ(bar->lessonCounter(), "· Lesson 7 of 7");
  kit::snapshot(*bar, "overview_title_bar", "canary_in_a_lesson");

  EXPECT_EQ(kit::shownText(*kit::find(*make(false), "productName")), "Tamsel");
}

TEST_F(TitleBarTest, HelpItemsAndTheSettingsButton) {
  auto bar = make(false);
  QStringList titles;
  for (QAction* action : bar->helpMenu().actions()) titles << (action->isSeparator() ? "—" : shown(*action));
  EXPECT_EQ(titles, (QStringList{"Report a dictation issue…", "—", "Setup & Help", "What’s New in Tamsel", "Acknowledgements"}));
  EXPECT_EQ(kit::find<QToolButton>(*bar, "helpMenu")->toolTip(), "Help");

  item(*bar, "Report a dictation issue…")->trigger();
  item(*bar, "Report a dictation issue…")->trigger();
  EXPECT_EQ(reports, 2) << "each choice fronts the report window through its hook";
  EXPECT_EQ(logged, (std::vector<std::string>(2, "REPORT: opening the report window")));

  item(*bar, "Setup & Help")->trigger();
  EXPECT_EQ(navigator.target, "help");
  EXPECT_EQ(pages.opened, 1) << "the settings window opens even when closed";
  item(*bar, "Acknowledgements")->trigger();
  EXPECT_EQ(navigator.target, "help.acknowledgements");
  item(*bar, "What’s New in Tamsel")->trigger();
  EXPECT_EQ(opened, std::vector<std::string>{"https://tamsel.example/changelog/"});

  auto* settings = kit::find<QToolButton>(*bar, "settingsButton");
  EXPECT_EQ(settings->toolTip(), "Settings (Ctrl+,)");
  // What an assistive tool reads of the gear (a tooltip is no name).
  EXPECT_EQ(QAccessible::queryAccessibleInterface(settings)->text(QAccessible::Name), "Settings");
  kit::click(*settings);
  EXPECT_EQ(pages.opened, 3);
}

TEST_F(TitleBarTest, ThePlayerLeadsTheMenuWhereTheProgramCanOpenIt) {
  auto bar = make(false, true);
  QStringList titles;
  for (QAction* action : bar->helpMenu().actions()) titles << (action->isSeparator() ? "—" : shown(*action));
  EXPECT_EQ(titles, (QStringList{"Tamsel Player", "—", "Report a dictation issue…", "—", "Setup & Help", "What’s New in Tamsel",
                                 "Acknowledgements"}));
  item(*bar, "Tamsel Player")->trigger();
  EXPECT_EQ(players, 1);
  EXPECT_EQ(logged, std::vector<std::string>{"PLAYER: opening the player"});
}

}  // namespace
}  // namespace tamsel::app::main_window
