// The caption menu, the model download state and the caption settings sheet against the player
// model on its scripted rig: the entries with separators, the swap rule, the streaming toggle, the
// download's notices, and the sheet's captioner, knob and time-pitch rows (widget tree, snapshot).
#include "player/screen/caption_menu.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "platform/ui/testing/view_test_kit.h"
#include "player/screen/caption_settings_view.h"
#include "player/captions/caption_events.h"
#include "player/model/tests/model_rig.h"
#include "player/playback/time_pitch.h"

namespace tamsel::player::screen {
namespace {

namespace kit = platform::ui::testing;
using engine::CaptionEngineKind;
using engine::CaptionLanguage;

struct MenuRig : testing::ModelRig {
  MenuRig() { open(testing::fixtureSource("two-tracks.mp4")); }
};

TEST(CaptionMenu, EntriesSwapAndStreaming) {
  MenuRig rig;
  const auto entries = CaptionMenu::entries(*rig.model);
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0]->title(), "Off");
  EXPECT_EQ(entries[1]->title(), "English \u2014 from the English track (Tamsel live)");  // no original known
  EXPECT_EQ(entries[2]->name, "French");
  EXPECT_FALSE(entries[3]);  // a separator stays in place
  EXPECT_FALSE(entries.back());

  struct Case {
    std::optional<CaptionChoice> choice;
    bool swaps;
  } cases[] = {
      {std::nullopt, false},
      {CaptionChoice{CaptionChoice::Source{}}, false},
      {CaptionChoice{CaptionChoice::Translation{CaptionLanguage{"French"}, false}}, false},
      {CaptionChoice{CaptionChoice::Translation{CaptionLanguage{"French"}, true}}, true},
      {CaptionChoice{CaptionChoice::Dub{2, "fr"}}, false},
      {CaptionChoice{CaptionChoice::Layered{std::nullopt, {CaptionSecondary::None{}}}}, false},
      {CaptionChoice{CaptionChoice::Layered{std::nullopt, {CaptionSecondary::Track{{2, "fr"}}}}}, true},
  };
  for (const auto& c : cases) {
    rig.model->chooseCaptions(c.choice);
    EXPECT_EQ(CaptionMenu::canSwap(*rig.model), c.swaps);
  }
  rig.model->chooseCaptions(std::nullopt);
  EXPECT_FALSE(CaptionMenu::isStreaming(*rig.model));
  CaptionMenu::toggleStreaming(*rig.model);
  EXPECT_TRUE(CaptionMenu::isStreaming(*rig.model));
  CaptionMenu::toggleStreaming(*rig.model);
  EXPECT_EQ(rig.model->captionEngine(), CaptionEngineKind::segments);
  rig.settle();
}

TEST(CaptionDownload, TellsOnlyRealChanges) {
  CaptionDownload download;
  std::vector<CaptionDownload::Field> told;
  download.changes().observe([&](CaptionDownload::Field field) { told.push_back(field); });
  download.began();  // none → 0 is a change
  EXPECT_EQ(download.fraction(), 0.0);
  download.update(0.0);
  EXPECT_EQ(told.size(), 1u);
  download.update(0.4);
  download.otherAppStalled();  // hides the percentage
  EXPECT_EQ(download.fraction(), std::nullopt);
  EXPECT_TRUE(download.stalledInOtherApp());
  download.update(0.5);
  EXPECT_TRUE(download.stalledInOtherApp());  // still set
  download.finished();
  EXPECT_FALSE(download.stalledInOtherApp());
  EXPECT_EQ(download.fraction(), std::nullopt);
  EXPECT_EQ(told.size(), 7u);
}

struct CaptionSettingsTest : kit::ViewTest {};

TEST_F(CaptionSettingsTest, RowsStoreLogRebuildAndRestart) {
  std::vector<std::string> lines;  // outlives the rig and is unset before the test ends
  MenuRig rig;
  int closes = 0;
  CaptionSettingsView sheet(rig.model, rig.defaults, rig.overrides, [&] { ++closes; });
  sheet.resize(520, 900);
  sheet.show();
  kit::settle();
  auto* captioner = kit::find<QComboBox>(sheet, "captioner");
  ASSERT_TRUE(captioner);
  EXPECT_EQ(captioner->currentText(), "Segments");
  EXPECT_EQ(kit::find<QLabel>(sheet, "captionModel")->text(), QString::fromUtf8("Tamsel\u2019s, on this computer"));

  // The captioner already in use: nothing happens.
  std::vector<PlayerModelField> told;
  const auto token = rig.model->changes().observe([&](PlayerModelField field) { told.push_back(field); });
  captioner->activated(0);
  EXPECT_TRUE(told.empty());
  rig.model->changes().remove(token);

  CaptionEvents::setSink([&](const std::string& line) {
    if (line.starts_with("CAPTIONS SETTINGS")) lines.push_back(line);
  });
  auto* pulse = kit::find<QComboBox>(sheet, "player.streaming.pulseSeconds");
  ASSERT_TRUE(pulse);
  EXPECT_EQ(pulse->currentText(), "Default");
  EXPECT_EQ(pulse->itemText(1), "3 s");
  pulse->activated(1);
  kit::settle();
  EXPECT_EQ(sheet.revision(), 1);
  EXPECT_EQ(rig.defaults->doubleForKey("player.streaming.pulseSeconds"), 3.0);
  // The rebuilt row reads the stored value.
  EXPECT_EQ(kit::find<QComboBox>(sheet, "player.streaming.pulseSeconds")->currentText(), "3 s");
  kit::find<QComboBox>(sheet, "player.streaming.pulseSeconds")->activated(0);
  kit::settle();
  EXPECT_FALSE(rig.defaults->objectForKey("player.streaming.pulseSeconds"));
  CaptionEvents::setSink({});
  EXPECT_EQ(lines, (std::vector<std::string>{"CAPTIONS SETTINGS player.streaming.pulseSeconds = 3.0",
                                             "CAPTIONS SETTINGS player.streaming.pulseSeconds = default"}));

  auto* pitch = kit::find<QComboBox>(sheet, "timePitch");
  ASSERT_TRUE(pitch);
  EXPECT_EQ(pitch->count(), 4);
  pitch->activated(2);
  kit::settle();
  EXPECT_EQ(rig.defaults->stringForKey(timePitchKey), std::string(rawText(TimePitch::timeDomain)));
  EXPECT_EQ(kit::find<QComboBox>(sheet, "timePitch")->currentIndex(), 2);
  EXPECT_EQ(sheet.revision(), 3);
  kit::snapshot(sheet, "player_caption_views", "caption_settings");
  kit::find<QComboBox>(sheet, "timePitch")->activated(0);
  EXPECT_FALSE(rig.defaults->objectForKey(timePitchKey));

  auto* done = kit::find<QPushButton>(sheet, "done");
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->isEnabled());
  kit::click(*done);
  EXPECT_EQ(closes, 1);
  rig.settle();
}

}  // namespace
}  // namespace tamsel::player::screen
