#include "player/session/playback_memory.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/cloud_kv/cloud_kv_memory.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::player {
namespace {

using nlohmann::json;
using platform::DefaultsData;

DefaultsData bytes(std::string_view text) { return DefaultsData(text.begin(), text.end()); }

struct PlaybackMemoryTest : ::testing::Test {
  platform::testing::TempFolder folder{"playback-memory"};
  platform::ManualClock clock;
  platform::MemoryCloudNetwork network{clock};
  std::shared_ptr<platform::CloudKeyValueStore> cloud = network.addDevice("A");
  std::shared_ptr<platform::UserDefaults> defaults = *platform::UserDefaults::openIn(folder.path(), "player", clock);
  std::shared_ptr<PlayerCloudStore> store =
      PlayerCloudStore::make(defaults, [this] { return cloud; }, [] { return platform::Date{}; });
  PlaybackMemory memory{store};

  void TearDown() override { platform::async::spawn(platform::async::Executor::pool(), store->prepare()).wait(); }
};

TEST(PlaybackMemoryKeyTest, SeriesShareOneKey) {
  const std::pair<JellyfinItem, std::string> cases[] = {
      {{.id = "E1", .type = "Episode", .seriesId = "S1"}, "X/S1"},
      {{.id = "SE1", .type = "Season", .seriesId = "S1"}, "X/S1"},
      {{.id = "E2", .type = "Episode"}, "X/E2"},
      {{.id = "F1", .type = "Movie", .seriesId = "S1"}, "X/F1"},
      {{.id = "E3", .type = "episode", .seriesId = "S1"}, "X/E3"},
  };
  for (const auto& [item, key] : cases) EXPECT_EQ(PlaybackMemory::key("X", item), key) << item.id;
}

// Stored records as written: each fixture reads as its value and writes back to the same JSON.
TEST(TitleChoicesTest, StoredFormsReadBackExactly) {
  const std::pair<const char*, TitleChoices> cases[] = {
      {"{}", {}},
      {R"({"audio":{"language":"en","role":"main","title":"stereo"},"audioLanguage":"eng","swapped":true})",
       {.audioLanguage = "eng", .audio = RememberedTrack{"en", "stereo", "main"}, .swapped = true}},
      {R"({"captions":{"dub":{"language":"fr","track":-1}},"embeddedSubtitle":{"role":"commentary"},)"
       R"("serverSubtitle":{"forced":false,"hearingImpaired":true,"language":"de"}})",
       {.embeddedSubtitle = RememberedTrack{std::nullopt, std::nullopt, "commentary"},
        .serverSubtitle = RememberedServerSubtitle{"de", std::nullopt, false, true},
        .captions = CaptionChoice{CaptionChoice::Dub{-1, "fr"}}}},
  };
  for (const auto& [text, choices] : cases) {
    EXPECT_EQ(TitleChoices::fromJSON(json::parse(text)), choices) << text;
    EXPECT_EQ(choices.toJSON().dump(), text);
  }
  for (const char* broken : {R"({"audio":{"language":"en"}})", R"({"swapped":1})",
                             R"({"captions":{"source":{},"dub":{}}})", R"({"serverSubtitle":{"forced":true}})"}) {
    EXPECT_EQ(TitleChoices::fromJSON(json::parse(broken)), std::nullopt) << broken;
  }
}

TEST(TitleChoicesTest, PortableCaptions) {
  const engine::CaptionLanguage english{"English"};
  const std::pair<std::optional<CaptionChoice>, std::optional<CaptionChoice>> cases[] = {
      {std::nullopt, std::nullopt},
      {CaptionChoice{CaptionChoice::Source{}}, CaptionChoice{CaptionChoice::Source{}}},
      {CaptionChoice{CaptionChoice::Translation{english, true}}, CaptionChoice{CaptionChoice::Translation{english, true}}},
      {CaptionChoice{CaptionChoice::Dub{3, "fre"}}, CaptionChoice{CaptionChoice::Dub{-1, "fre"}}},
      {CaptionChoice{CaptionChoice::Layered{CaptionTrackRef{2, "ger"}, {CaptionSecondary::Track{{5, "en-GB"}}}}},
       CaptionChoice{CaptionChoice::Layered{CaptionTrackRef{-1, "de"}, {CaptionSecondary::Track{{-1, "en"}}}}}},
      {CaptionChoice{CaptionChoice::Layered{CaptionTrackRef{2}, {CaptionSecondary::Translation{english}}}},
       CaptionChoice{CaptionChoice::Layered{CaptionTrackRef{-1}, {CaptionSecondary::Translation{english}}}}},
  };
  for (const auto& [captions, portable] : cases) {
    EXPECT_EQ((TitleChoices{.captions = captions}.portableCaptions()), portable);
  }
}

TEST(RememberedTrackTest, MatchesAnotherFilesTracks) {
  const auto commentary = RememberedTrack::make(std::nullopt, "director's commentary", "commentary");
  const AudioCandidate titled{.index = 4, .language = "eng", .title = "  Director's Commentary \n", .isCommentary = true};
  auto sameTitleMain = titled;
  sameTitleMain.index = 1;
  sameTitleMain.isCommentary = false;
  EXPECT_EQ(commentary.match(std::vector{sameTitleMain, titled}), 4);
  EXPECT_EQ(commentary.match(std::vector{sameTitleMain}), std::nullopt);

  const auto dub = RememberedTrack::make("fre", std::nullopt, "dub");
  EXPECT_EQ(dub.language, "fr");
  const std::vector<AudioCandidate> dubs{{.index = 7, .language = "fr", .isDub = true},
                                         {.index = 2, .language = "fra", .isDub = true}};
  EXPECT_EQ(dub.match(dubs), 7);
  EXPECT_EQ(RememberedTrack::make(std::nullopt, std::nullopt, "dub").match(dubs), std::nullopt);

  const StreamInfo described{.index = 9, .kind = StreamInfo::Kind::audio, .language = "deu", .title = " AD ",
                             .isCommentary = true, .isAudioDescription = true};
  EXPECT_EQ(RememberedTrack::make(described), (RememberedTrack{"de", "ad", "description"}));
  EXPECT_EQ(RememberedTrack::make(described).match(std::vector{described}), 9);
}

TEST_F(PlaybackMemoryTest, SavesLoadsAndFallsBack) {
  EXPECT_EQ(memory.loadForPlayback("X/F1", std::nullopt), std::nullopt);
  const TitleChoices choices{.audioLanguage = "fr", .captions = CaptionChoice{CaptionChoice::Dub{3, "fr"}}};
  memory.save(choices, "X/F1");
  const TitleChoices portable{.audioLanguage = "fr", .captions = CaptionChoice{CaptionChoice::Dub{-1, "fr"}}};
  EXPECT_EQ(memory.load("X/F1"), portable);
  EXPECT_EQ(memory.load("last"), portable);
  EXPECT_TRUE(defaults->objectForKey("player.choices.X/F1.modified"));
  EXPECT_EQ(memory.loadForPlayback("X/F2", std::nullopt), portable);

  // A local file's key, then its older name-only key.
  memory.save({.swapped = true}, "file:movie.mkv:1000");
  (void)defaults->set(bytes(R"({"audioLanguage":"de"})"), "player.choices.file:movie.mkv");
  EXPECT_EQ(memory.loadForPlayback("file:movie.mkv:2000", "file:movie.mkv"), (TitleChoices{.audioLanguage = "de"}));
  EXPECT_EQ(memory.loadForPlayback("file:movie.mkv:1000", "file:movie.mkv"), (TitleChoices{.swapped = true}));

  (void)defaults->set(bytes("{}"), "player.choices.X/E");
  EXPECT_EQ(memory.load("X/E"), TitleChoices{});
  (void)defaults->set("{}", "player.choices.X/T");
  EXPECT_EQ(memory.load("X/T"), std::nullopt);
  (void)defaults->set(bytes("{not json"), "player.choices.X/B");
  EXPECT_EQ(memory.load("X/B"), std::nullopt);

  platform::async::spawn(platform::async::Executor::pool(), memory.prepare()).wait();
  EXPECT_TRUE(cloud->objectForKey("player.choices.X/F1.v2"));
}

}  // namespace
}  // namespace tamsel::player
