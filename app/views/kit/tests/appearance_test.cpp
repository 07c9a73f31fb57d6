#include <gtest/gtest.h>

#include <QWidget>

#include "app/views/kit/appearance.h"
#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/floating_panel.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::views {
namespace {

namespace kit = platform::ui::testing;

class AppearanceTest : public kit::ViewTest {
 protected:
  platform::testing::TempFolder folder{"appearance"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> standard = *platform::UserDefaults::openIn(folder.path(), "standard", clock);
  platform::session::RecordingNotificationCenter center;
  std::vector<bool> policies;  // true: regular
  bool windowShown = false;
  Appearance appearance{{.standard = *standard,
                         .center = center,
                         .setPolicy = [this](bool regular) { policies.push_back(regular); },
                         .ordinaryWindowShown = [this] { return windowShown; }}};
};

TEST_F(AppearanceTest, TheMenuBarSwitchReadsAsShownUnlessABoolSaysOtherwise) {
  struct Case {
    const char* name;
    std::optional<platform::DefaultsValue> stored;
    bool shown;
  } cases[] = {
      {"absent", std::nullopt, true},
      {"false", false, false},
      {"true", true, true},
      {"the number 0", 0, false},
      {"another number", 7, true},
      {"a string", std::string("no"), true},
  };
  for (const Case& c : cases) {
    if (c.stored) (void)standard->set(*c.stored, Appearance::showInMenuBarKey);
    else standard->removeObject(Appearance::showInMenuBarKey);
    EXPECT_EQ(Appearance::showInMenuBar(*standard), c.shown) << c.name;
  }
}

TEST_F(AppearanceTest, TheDockSwitchSetsThePolicyUnlessAnOrdinaryWindowKeepsTheIcon) {
  struct Case {
    const char* name;
    bool value;
    bool windowShown;
    std::vector<bool> policies;
  } cases[] = {
      {"off with a window open keeps the Dock icon", false, true, {}},
      {"off with no window: accessory at once", false, false, {false}},
      {"on with a window: regular", true, true, {true}},
      {"on with no window: regular", true, false, {true}},
  };
  for (const Case& c : cases) {
    policies.clear();
    windowShown = c.windowShown;
    const auto before = center.postedNames().size();
    appearance.setShowInDock(c.value);
    EXPECT_EQ(policies, c.policies) << c.name;
    EXPECT_EQ(standard->boolForKey(Appearance::showInDockKey), c.value) << c.name;
    ASSERT_EQ(center.postedNames().size(), before + 1) << c.name;
    EXPECT_EQ(center.postedNames().back(), Appearance::changedNotification) << c.name;
  }
}

TEST_F(AppearanceTest, TheMenuBarSwitchIsStoredAndAnnounced) {
  appearance.setShowInMenuBar(false);
  EXPECT_FALSE(Appearance::showInMenuBar(*standard));
  EXPECT_EQ(center.postedNames(), std::vector<std::string>{std::string(Appearance::changedNotification)});
}

TEST_F(AppearanceTest, PanelsDoNotCountAsOrdinaryWindows) {
  EXPECT_FALSE(ordinaryWindowShown());
  platform::ui::FloatingPanel panel(platform::ui::FloatingPanel::Kind::keyTaking);
  panel.show();
  kit::settle();
  EXPECT_FALSE(ordinaryWindowShown());
  QWidget window;
  window.show();
  kit::settle();
  EXPECT_TRUE(ordinaryWindowShown());
}

}  // namespace
}  // namespace tamsel::app::views
