#include "app/settings/settings_navigator.h"

#include <gtest/gtest.h>

#include "app/settings/sidebar_item.h"

namespace tamsel::app {
namespace {

TEST(SettingsNavigatorTest, LinksChooseTheTargetOrTheSearch) {
  struct Case {
    const char* url;
    bool handled;
    std::optional<std::string> target;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"tamsel://settings/audio/devices", true, "audio/devices", std::nullopt},
      {"tamsel://settings//developer.advanced/", true, "developer.advanced", std::nullopt},
      {"tamsel://settings/help%20me?q=x", true, "help me", std::nullopt},
      {"tamsel://settings?q=echo%20cancel", true, std::nullopt, "echo cancel"},
      {"tamsel://settings/?a=1&q=keys", true, std::nullopt, "keys"},
      {"tamsel://settings", true, "audio", std::nullopt},
      {"tamsel://settings:80/audio", true, "audio", std::nullopt},
      {"tamsel://me@settings/audio", true, "audio", std::nullopt},
      {"tamsel://settings?%71=a", true, std::nullopt, "a"},
      {"tamsel://settings?q=a+b", true, std::nullopt, "a+b"},
      {"tamsel://settings/a%2Fb", true, "a/b", std::nullopt},
      {"tamsel://settings?q=100%", false, std::nullopt, std::nullopt},  // not a URL: a broken escape
      {"tamsel://settings.evil/audio", false, std::nullopt, std::nullopt},
      {"tamsel://evil@settings.example/audio", false, std::nullopt, std::nullopt},
      {"tamsel://settings?q=", true, std::nullopt, ""},
      {"tamsel://settings?#top", true, "audio", std::nullopt},  // an empty query before a fragment
      {"tamsel://settings?q=a#top", true, std::nullopt, "a"},
      {"tamsel://settings?q", true, "audio", std::nullopt},
      {"tamsel://settings?q&q=b", true, "audio", std::nullopt},
      {"tamsel://settings?x=1&q=a&q=b", true, std::nullopt, "a"},
      {"tamsel://settings?Q=a", true, "audio", std::nullopt},
      {"tamsel://settings/dictation?q=keys", true, "dictation", std::nullopt},
      {"other://whatever/x", false, std::nullopt, std::nullopt},
      {"tamsel://overview/audio", false, std::nullopt, std::nullopt},
      {"settings/audio", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SettingsNavigator navigator;
    EXPECT_EQ(navigator.handle(c.url), c.handled) << c.url;
    EXPECT_EQ(navigator.target, c.target) << c.url;
    EXPECT_EQ(navigator.query, c.query) << c.url;
    EXPECT_EQ(navigator.revision, c.handled ? 1 : 0) << c.url;
  }
}

TEST(SettingsNavigatorTest, EveryNavigationRaisesTheRevisionAlsoToTheSameItem) {
  SettingsNavigator navigator;
  navigator.navigate("audio");
  navigator.navigate("audio");
  EXPECT_EQ(navigator.revision, 2);
  EXPECT_EQ(navigator.target, "audio");
}

TEST(SidebarItemTest, OnlyTheFirstTwoPagesHaveNoSettingsItem) {
  EXPECT_FALSE(settingsID(allSidebarItems[0]));
  EXPECT_FALSE(settingsID(allSidebarItems[1]));
  for (std::size_t i = 2; i < allSidebarItems.size(); ++i) EXPECT_TRUE(settingsID(allSidebarItems[i]));
  EXPECT_EQ(settingsID(SidebarItem::helpAcknowledgements), "help.acknowledgements");
  EXPECT_EQ(settingsID(SidebarItem::developerTroubleshooting), "developer.troubleshooting");
}

}  // namespace
}  // namespace tamsel::app
