#include "player/session/player_preferences.h"

#include <gtest/gtest.h>

#include "platform/cloud_kv/cloud_kv_memory.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::player {
namespace {

using engine::CaptionLanguage;
using platform::DefaultsValue;
using Names = std::vector<std::string>;

Names namesOf(const std::vector<CaptionLanguage>& languages) {
  Names out;
  for (const auto& language : languages) out.push_back(language.name);
  return out;
}

struct PlayerPreferencesTest : ::testing::Test {
  platform::testing::TempFolder folder{"player-prefs"};
  platform::ManualClock clock;
  platform::MemoryCloudNetwork network{clock};
  std::shared_ptr<platform::CloudKeyValueStore> cloud = network.addDevice("A");
  std::shared_ptr<platform::UserDefaults> defaults = *platform::UserDefaults::openIn(folder.path(), "player", clock);
  Names system{"de-DE", "en-GB", "en"};
  std::shared_ptr<PlayerCloudStore> store =
      PlayerCloudStore::make(defaults, [this] { return cloud; }, [] { return platform::Date{}; });
  PlayerPreferences preferences{store, [this] { return system; }};

  // The store's queued mirroring uses this fixture's cloud: it finishes first.
  void TearDown() override { platform::async::spawn(platform::async::Executor::pool(), store->prepare()).wait(); }
};

TEST_F(PlayerPreferencesTest, NothingStoredReadsAsTheDefaults) {
  EXPECT_EQ(preferences.audio(), AudioPreference::original);
  EXPECT_EQ(preferences.tmdbLookup(), std::nullopt);
  EXPECT_FALSE(preferences.asked());
  EXPECT_EQ(preferences.subtitleLanguage(), CaptionLanguage::english());
  EXPECT_TRUE(preferences.recentSubtitleLanguages().empty());
  EXPECT_EQ(namesOf(preferences.translationTargets()), Names{"English"});
  (void)defaults->set(std::vector<std::string>{"German", "Dutch"}, "player.spokenLanguages");
  EXPECT_EQ(namesOf(preferences.translationTargets()), (Names{"German", "Dutch"}));
  (void)defaults->set(std::vector<std::string>{}, "player.prefs.translationTargets");
  EXPECT_TRUE(preferences.translationTargets().empty());
}

TEST_F(PlayerPreferencesTest, ValuesOfAnotherKindReadAsTheDefaults) {
  const std::pair<const char*, DefaultsValue> stored[] = {
      {"player.prefs.audio", DefaultsValue("MyLanguages")}, {"player.prefs.tmdb", DefaultsValue(1)},
      {"player.prefs.asked", DefaultsValue("true")},        {"player.prefs.subtitleLanguage", DefaultsValue(3)},
      {"player.prefs.recentSubtitles", DefaultsValue("French")}};
  for (const auto& [key, value] : stored) (void)defaults->set(value, key);
  EXPECT_EQ(preferences.audio(), AudioPreference::original);
  EXPECT_EQ(preferences.tmdbLookup(), std::nullopt);
  EXPECT_FALSE(preferences.asked());
  EXPECT_EQ(preferences.subtitleLanguage().name, "English");
  EXPECT_TRUE(preferences.recentSubtitleLanguages().empty());
  (void)defaults->set(42, "player.prefs.audio");
  EXPECT_EQ(preferences.audio(), AudioPreference::original);
}

TEST_F(PlayerPreferencesTest, WritesGoThroughTheStoreInTheirStoredForm) {
  preferences.setAudio(AudioPreference::myLanguages);
  preferences.setTmdbLookup(true);
  preferences.setAsked(true);
  preferences.setSubtitleLanguage({"Klingon"});  // not checked against the supported list
  EXPECT_EQ(defaults->stringForKey("player.prefs.audio"), "myLanguages");
  EXPECT_EQ(defaults->objectForKey("player.prefs.tmdb"), DefaultsValue(true));
  EXPECT_TRUE(defaults->objectForKey("player.prefs.tmdb.modified"));
  EXPECT_EQ(preferences.audio(), AudioPreference::myLanguages);
  EXPECT_TRUE(preferences.asked());
  EXPECT_EQ(preferences.subtitleLanguage().name, "Klingon");
  preferences.setTmdbLookup(std::nullopt);
  EXPECT_FALSE(defaults->objectForKey("player.prefs.tmdb"));
  EXPECT_EQ(preferences.tmdbLookup(), std::nullopt);
}

TEST_F(PlayerPreferencesTest, RememberingASubtitleLanguage) {
  preferences.setRecentSubtitleLanguages({{"French"}, {"German"}, {"Spanish"}});
  preferences.rememberSubtitleLanguage({"German"});
  EXPECT_EQ(namesOf(preferences.recentSubtitleLanguages()), (Names{"German", "French", "Spanish"}));
  for (const char* name : {"Dutch", "Italian", "Polish", "Czech"}) preferences.rememberSubtitleLanguage({name});
  EXPECT_EQ(namesOf(preferences.recentSubtitleLanguages()),
            (Names{"Czech", "Polish", "Italian", "Dutch", "German", "French"}));
  EXPECT_EQ(preferences.subtitleLanguage().name, "English");
}

TEST_F(PlayerPreferencesTest, MyLanguages) {
  EXPECT_EQ(preferences.myLanguages("ger"), (Names{"de", "en"}));
  EXPECT_EQ(preferences.myLanguages(std::nullopt), (Names{"de", "en"}));
  system = {"und"};
  EXPECT_TRUE(preferences.myLanguages(std::nullopt).empty());
  system = {"fr-CA"};
  EXPECT_EQ(preferences.myLanguages("jpn"), (Names{"ja", "fr"}));
}

TEST(PreferredLanguagesTest, FromTheEnvironment) {
  EXPECT_EQ(preferredLanguages("de_CH:en::fr", nullptr, nullptr, "de_CH.UTF-8"), (Names{"de-CH", "en", "fr", "de-CH"}));
  EXPECT_EQ(preferredLanguages(nullptr, "", "pt_BR.UTF-8@euro", "en_US"), Names{"pt-BR"});
  EXPECT_EQ(preferredLanguages(nullptr, "C.UTF-8", "fr_FR", "en_US"), Names{});
  EXPECT_EQ(preferredLanguages(nullptr, nullptr, nullptr, "POSIX"), Names{});
}

}  // namespace
}  // namespace tamsel::player
