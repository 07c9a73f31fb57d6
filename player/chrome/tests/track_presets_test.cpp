// Track presets against the player model on the scripted engine (the model's own test rig): the
// distinct names, audio first and captions after it, only captions for the playing track, the
// remembered caption language, the current chip, and one "CHIPS" line per situation.
#include "player/chrome/track_presets.h"

#include <gtest/gtest.h>

#include "platform/cloud_kv/cloud_kv_memory.h"
#include "player/captions/caption_events.h"
#include "player/model/tests/model_rig.h"

namespace tamsel::player::chrome {
namespace {

using engine::CaptionLanguage;
using testing::ModelRig;

struct PresetsRig : ModelRig {
  platform::MemoryCloudNetwork network{clock};
  std::shared_ptr<platform::CloudKeyValueStore> cloud = network.addDevice("A");
  std::shared_ptr<PlayerCloudStore> store =
      PlayerCloudStore::make(defaults, [this] { return cloud; }, [] { return platform::Date{}; });
  PlayerPreferences preferences{store, [] { return std::vector<std::string>{"en"}; }};

  PresetsRig() { open(testing::fixtureSource("two-tracks.mp4")); }
  ~PresetsRig() { platform::async::spawn(platform::async::Executor::pool(), store->prepare()).wait(); }
  TrackPresets presets() { return TrackPresets(model, preferences, actor); }
  const CaptionChip& chip(const std::vector<CaptionChip>& chips, const std::string& id) {
    for (const auto& c : chips)
      if (c.id == id) return c;
    ADD_FAILURE() << "no chip " << id;
    return chips.front();
  }
};

TEST(TrackPresets, AppliesAudioFirstThenCaptions) {
  std::vector<std::string> order;  // outlives the rig: the model's close still tells its observers
  PresetsRig rig;
  const auto presets = rig.presets();
  const auto all = presets.all();
  ASSERT_FALSE(all.empty());
  // The French track (stream 2) with an English line: audio switches, then captions follow it.
  const auto& french = rig.chip(all, "a2-ten");
  EXPECT_FALSE(presets.isCurrent(french));
  rig.model->changes().observe([&](PlayerModelField field) {
    if (field == PlayerModelField::captions) order.push_back("captions");
    if (field == PlayerModelField::engine) order.push_back("engine");
  });
  rig.run([&]() -> platform::async::Async<void> { co_await presets.apply(french).value(); });
  rig.settle();
  EXPECT_EQ(rig.model->audioTrack(), 2);
  EXPECT_EQ(rig.model->captions(), french.captions);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), "captions");
  EXPECT_NE(std::find(order.begin(), order.end(), "engine"), order.end());
  EXPECT_TRUE(presets.isCurrent(french));
  // The translation's language is remembered first among the recent ones.
  EXPECT_EQ(rig.preferences.recentSubtitleLanguages().front(), CaptionLanguage{"English"});

  // The playing track's own captions: no reopen, only the captions change.
  const auto engines = rig.engines.made.size();
  const auto& own = rig.chip(all, "a2-cc");
  rig.run([&]() -> platform::async::Async<void> { co_await presets.apply(own).value(); });
  rig.settle();
  EXPECT_EQ(rig.engines.made.size(), engines);
  EXPECT_EQ(rig.model->captions(), (CaptionChoice{CaptionChoice::Source{}}));
  EXPECT_TRUE(presets.isCurrent(own));
  EXPECT_FALSE(presets.isCurrent(french));
  EXPECT_EQ(rig.preferences.recentSubtitleLanguages().front(), CaptionLanguage{"English"});  // source: unchanged
}

TEST(TrackPresets, NamesSharedTracksApartAndLogsEachSituationOnce) {
  PresetsRig rig;
  const auto tracks = rig.presets().audioTracks();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].name, "English");
  EXPECT_EQ(tracks[1].name, "French");
  EXPECT_EQ(tracks[0].code, "en");
  std::vector<std::string> lines;  // the sink is unset again before the test ends
  CaptionEvents::setSink([&](const std::string& line) {
    if (line.starts_with("CAPTIONS CHIPS")) lines.push_back(line);
  });
  TrackPresets::lastLogged().reset();
  (void)rig.presets().inlineChips();
  (void)rig.presets().all();
  EXPECT_EQ(lines.size(), 1u);
  CaptionEvents::setSink({});
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("CAPTIONS CHIPS audio en,fr subLang en")) << lines[0];

  // Two tracks sharing a name both take a suffix: the stream's trimmed title, else "#" and its index.
  rig.engines.streams = {{.index = 0, .kind = StreamInfo::Kind::video, .codec = "h264"},
                         {.index = 1, .kind = StreamInfo::Kind::audio, .codec = "aac", .language = "eng",
                          .title = "  Director's commentary "},
                         {.index = 3, .kind = StreamInfo::Kind::audio, .codec = "aac", .language = "eng"},
                         {.index = 4, .kind = StreamInfo::Kind::audio, .codec = "aac", .language = "und"},
                         {.index = 5, .kind = StreamInfo::Kind::audio, .codec = "aac"}};
  rig.open(testing::fixtureSource("two-tracks.mp4"));
  std::vector<std::string> names;
  for (const auto& track : rig.presets().audioTracks()) names.push_back(track.name);
  EXPECT_EQ(names, (std::vector<std::string>{"English \u2014 Director's commentary", "English \u2014 #3", "Track 4",
                                             "Track 5"}));

}

}  // namespace
}  // namespace tamsel::player::chrome
