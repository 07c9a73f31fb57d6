// The player's views drawn together on one screen over the model rig: the transport at a large and
// a compact width, the context menu and the options menu open at once, and the audio and subtitles
// panel. The widget tree is read back (texts, checks, enabled states, submenus) against the items the
// screen computes, so what a user sees is what the menus would do.
#include <QContextMenuEvent>
#include <QMenu>
#include <QToolButton>

#include "platform/ui/testing/view_test_kit.h"
#include "player/model/tests/model_rig.h"
#include "player/screen/player_screen.h"

namespace tamsel::player::screen {
namespace {

namespace kit = platform::ui::testing;

// Each action of `menu` against its item: the title, the enabled state, the check, and a submenu's
// items in turn. Returns how many checked actions it met.
int expectMenuShows(QMenu& menu, const std::vector<MenuItem>& items, const std::string& path = {}) {
  const QList<QAction*> actions = menu.actions();
  EXPECT_EQ(actions.size(), qsizetype(items.size())) << path;
  int checked = 0;
  for (qsizetype i = 0; i < std::min(actions.size(), qsizetype(items.size())); ++i) {
    QAction& action = *actions[i];
    const MenuItem& item = items[size_t(i)];
    const std::string where = path + "/" + item.title;
    EXPECT_EQ(action.isSeparator(), item.kind == MenuItem::Kind::separator) << where;
    if (item.kind == MenuItem::Kind::separator) continue;
    EXPECT_EQ(action.text().replace("&&", "&").toStdString(), item.title) << where;  // "&&" shows one "&"
    EXPECT_EQ(action.isEnabled(), item.enabled) << where;
    EXPECT_EQ(action.isCheckable(), item.checked.has_value()) << where;
    if (item.checked) {
      EXPECT_EQ(action.isChecked(), *item.checked) << where;
    }
    checked += action.isChecked();
    if (item.kind == MenuItem::Kind::submenu) {
      EXPECT_NE(action.menu(), nullptr) << where;
      if (action.menu()) checked += expectMenuShows(*action.menu(), item.children, where);
    }
  }
  return checked;
}

const MenuItem* find(const std::vector<MenuItem>& items, const std::string& title) {
  for (const auto& item : items) {
    if (item.title == title) return &item;
    if (const MenuItem* inner = find(item.children, title)) return inner;
  }
  return nullptr;
}

struct JointRig : kit::ViewTest {
  testing::ModelRig rig;
  std::unique_ptr<PlayerScreen> screen;
  int searches = 0, backs = 0;
  JointRig() {
    screen = std::make_unique<PlayerScreen>(rig.model, rig.clock, [this] { ++searches; }, [this] { ++backs; });
    screen->resize(1280, 720);
    screen->show();
    screen->activateWindow();
    kit::settle();
  }
  ~JointRig() override { screen.reset(); }
  bool shown(const char* name) { return kit::isShown(*kit::find(*screen, name)); }
};

TEST_F(JointRig, TransportAtBothWidthsAndBothMenusShowWhatTheItemsSay) {
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  kit::settle();
  rig.model->setSpeed(1.5F);
  kit::settle();
  screen->setAirPlayRequest([] {});

  // Large: the bar with its captions button, no options menu.
  ASSERT_TRUE(screen->transportShown());
  EXPECT_TRUE(kit::find(*screen, "transportBar")->isEnabled());
  EXPECT_TRUE(shown("captionsButton"));
  EXPECT_FALSE(shown("playbackOptions"));
  EXPECT_EQ(kit::find<QToolButton>(*screen, "libraryButton")->text(), "Library");

  // The context menu, open over the large screen.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(200, 200), screen->mapToGlobal(QPoint(200, 200)));
  QApplication::sendEvent(screen.get(), &event);
  kit::settle();
  auto* context = screen->findChild<QMenu*>("contextMenu");
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(context->isVisible());
  const auto items = screen->menuItems();
  ASSERT_NE(find(items, "Speed"), nullptr);
  EXPECT_EQ(find(items, "Cast\u2026")->enabled, true);
  EXPECT_EQ(find(items, "Audio & Subtitles\u2026")->enabled, false);  // no panel services given
  EXPECT_GE(expectMenuShows(*context, items), 1);  // the speed's check at least
  kit::snapshot(*screen, "player_screen", "joint_large");
  kit::snapshot(*context, "player_screen", "joint_context_menu");

  // Compact, the context menu still open: the options button's menu opens beside it.
  screen->resize(700, 540);
  kit::settle();
  EXPECT_TRUE(screen->compact());
  EXPECT_FALSE(shown("captionsButton"));
  ASSERT_TRUE(shown("playbackOptions"));
  EXPECT_EQ(kit::find<QToolButton>(*screen, "libraryButton")->text(), "");
  auto* options = kit::find<QToolButton>(*screen, "playbackOptions");
  QMenu* menu = options->menu();
  ASSERT_NE(menu, nullptr);
  menu->popup(options->mapToGlobal(QPoint(0, 0)));
  kit::settle();
  ASSERT_TRUE(menu->isVisible());
  EXPECT_GE(expectMenuShows(*menu, screen->menuItems()), 1);
  kit::snapshot(*screen, "player_screen", "joint_compact");
  kit::snapshot(*menu, "player_screen", "joint_options_menu");

  // The speed chosen from the open menu is the model's, and the next menu checks it.
  bool chosen = false;
  for (QAction* action : menu->actions())
    if (action->menu() && action->text() == "Speed")
      for (QAction* rate : action->menu()->actions())
        if (rate->isCheckable() && !rate->isChecked()) {
          const std::string title = rate->text().toStdString();
          rate->trigger();
          chosen = true;
          rig.settle();
          kit::settle();
          EXPECT_EQ(find(screen->menuItems(), title)->checked, true) << title;
          break;
        }
  EXPECT_TRUE(chosen);
  EXPECT_NE(rig.model->speed(), 1.5F);
  menu->close();
  context->close();
  kit::settle();
}

}  // namespace
}  // namespace tamsel::player::screen
