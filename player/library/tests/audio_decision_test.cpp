// The audio track decision as a table: streams, remembered language, preference, the user's
// languages, detected track languages and the server's original language → the chosen index, the
// rules' reason and the log line.
#include "player/library/audio_decision.h"

#include <gtest/gtest.h>

#include "platform/async/task.h"
#include "platform/cloud_kv/cloud_kv_memory.h"
#include "platform/defaults/user_defaults.h"
#include "platform/testing/temp_folder.h"
#include "player/session/player_cloud_store.h"
#include "player/session/player_preferences.h"
#include "player/session/track_languages.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;

AudioCandidate track(int index, std::optional<std::string> language, std::optional<std::string> title,
                     bool original = false) {
  return {.index = index, .language = std::move(language), .title = std::move(title), .isOriginal = original};
}

struct Case {
  std::string name;
  std::vector<AudioCandidate> candidates;
  std::optional<std::string> remembered;
  AudioPreference preference;
  std::vector<std::string> myLanguages;
  std::vector<std::pair<int, TrackLanguage>> detected;
  std::optional<JellyfinItem> item;
  std::optional<int> fallback;
  std::optional<int> index;
  std::string reason;
  std::optional<std::string> original;
  std::string log;  // empty: not compared
};

const JellyfinItem movie{.id = "m1", .originalLanguage = "en", .productionLocations = std::vector<std::string>{"United States"},
                         .type = "Movie"};
const JellyfinItem french{.id = "m2", .originalLanguage = "fr", .type = "Movie"};

TEST(AudioDecision, ChoosesByTheRulesAndExplainsItself) {
  const std::vector<Case> cases{
      {"the worked example", {track(1, "en", "English", true), track(2, "fr", "French")}, {},
       AudioPreference::myLanguages, {"fr"}, {}, movie, {}, 2, "my language fr", "en",
       "audio 2 (my language fr); preference myLanguages, tracks 1:en* 'English', 2:fr 'French', original language en, "
       "countries United States; chain: no TMDB id; original language en"},
      {"remembered first", {track(1, "eng", {}), track(2, "fre", {})}, "fr", AudioPreference::myLanguages, {"en"}, {},
       std::nullopt, {}, 2, "remembered fr", std::nullopt, ""},
      {"the server's original language", {track(1, "eng", {}), track(2, "fre", {})}, {}, AudioPreference::original,
       {"en"}, {}, french, {}, 2, "server OriginalLanguage fr", "fr", ""},
      {"one track asks nobody", {track(4, "de", {}, true)}, {}, AudioPreference::myLanguages, {"en"}, {}, movie, {}, 4,
       "only track", "de", "audio: one track"},
      {"a confident detection corrects a missing tag", {track(1, {}, {}), track(2, "en", {})}, {},
       AudioPreference::myLanguages, {"de"}, {{1, {"de", 0.9, 10}}}, std::nullopt, {}, 1, "my language de",
       std::nullopt,
       "audio 1 (my language de); preference myLanguages, tracks 1:de, 2:en, original language -, countries ; chain: "
       "#1 detected de 90% of 10; #1 tag - → de; original language unknown"},
      {"three votes correct nothing", {track(1, "en", {}), track(2, "fr", {})}, {}, AudioPreference::myLanguages, {"de"},
       {{2, {"de", 0.95, 3}}}, std::nullopt, 1, 1, "server default", std::nullopt,
       "audio 1 (server default); preference myLanguages, tracks 1:en, 2:fr, original language -, countries ; chain: "
       "#2 detected de 95% of 3; original language unknown"},
      {"the same language in other codes adds no tag line", {track(1, "eng", {}), track(2, "fr", {})}, {},
       AudioPreference::myLanguages, {"de"}, {{1, {"en", 0.9, 9}}}, std::nullopt, {}, 1, "container default",
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    platform::testing::TempFolder folder("audio-decision");
    platform::ManualClock clock;
    platform::MemoryCloudNetwork network{clock};
    auto cloud = network.addDevice("A");
    auto defaults = *platform::UserDefaults::openIn(folder.path(), "standard", clock);
    auto store = PlayerCloudStore::make(defaults, [cloud] { return cloud; }, [] { return platform::Date{}; });
    PlayerPreferences preferences(store, [languages = c.myLanguages] { return languages; });
    preferences.setAudio(c.preference);
    TrackLanguages languages(folder.path());
    for (const auto& [index, detection] : c.detected) languages.store(detection, "key", index);
    const auto decision =
        async::spawn(async::Executor::pool(),
                     decideAudio(c.candidates, c.remembered, c.item, std::nullopt, c.fallback, std::string("key"),
                                 {&preferences, &languages, nullptr}))
            .wait();
    ASSERT_EQ(decision.pick.has_value(), c.index.has_value()) << c.name;
    if (c.index) {
      EXPECT_EQ(decision.pick->index, *c.index) << c.name;
      EXPECT_EQ(decision.pick->reason, c.reason) << c.name;
    }
    EXPECT_EQ(decision.original, c.original) << c.name;
    if (!c.log.empty()) {
      EXPECT_EQ(decision.log, c.log) << c.name;
    }
    async::spawn(async::Executor::pool(), store->prepare()).wait();
  }
}

TEST(AudioDecision, NoMediaKeyLooksUpNothingAndNoTrackPicksNothing) {
  platform::testing::TempFolder folder("audio-decision");
  TrackLanguages languages(folder.path());
  languages.store({"de", 1.0, 50}, "key", 1);
  const auto decision = async::spawn(async::Executor::pool(),
                                     decideAudio({track(1, "en", {}), track(2, "fr", {})}, std::nullopt, std::nullopt,
                                                 std::nullopt, std::nullopt, std::nullopt, {nullptr, &languages, nullptr}))
                            .wait();
  EXPECT_EQ(decision.log.find("detected"), std::string::npos);
  const auto none = async::spawn(async::Executor::pool(),
                                 decideAudio({}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "key",
                                             {nullptr, &languages, nullptr}))
                        .wait();
  EXPECT_FALSE(none.pick);
  EXPECT_FALSE(none.original);
  EXPECT_EQ(none.log, "audio: one track");
}

}  // namespace
}  // namespace tamsel::player
