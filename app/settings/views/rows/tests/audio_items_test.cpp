#include <gtest/gtest.h>

#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/settings_layout.h"
#include "app/settings/views/rows/audio_items.h"
#include "app/settings/views/rows/microphone_selection.h"
#include "app/settings/views/rows/tests/input_devices.h"
#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app {
namespace {

namespace kit = platform::ui::testing;
using UIDs = std::vector<std::string>;
using capture::InputDeviceInfo;

using testing::mic;

class AudioItemsTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    state = makeState();
    state->setAvailableInputDevices(
        {mic("A", capture::AudioTransport::usb, std::nullopt, "Acme"), mic("B"), mic("C"), mic("D"), mic("R")});
    state->setDevicePriorityList({"A", "B", "C", "D", "R"});
    state->setActiveInputDeviceUID("A");
  }
  AudioSectionServices services() {
    return {.rows = {.appState = *state,
                     .selection = selection,
                     .main = driven.queue,
                     .clock = clock,
                     .textLog = [](std::string_view) {},
                     .channels = [](const std::string&) { return 1; }},
            .silent = silent,
            .showSilent = showSilent,
            .setShowSilent = [this](bool show) { showSilent = show; }};
  }
  std::vector<SettingsItem> build() { return SettingsItems::audio(services()); }
  static UIDs ids(const std::vector<SettingsItem>& items) {
    UIDs out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
  }
  static const SettingsItem& named(const std::vector<SettingsItem>& items, const std::string& id) {
    const auto found = std::ranges::find(items, id, &SettingsItem::id);
    EXPECT_NE(found, items.end()) << id;
    return *found;
  }

  QApplication& qt = kit::app();
  std::shared_ptr<AppState> state;
  MicrophoneSelection selection;
  std::set<std::string> silent;
  bool showSilent = false;
};

TEST_F(AudioItemsTest, TheItemsFollowTheDevicesSilenceSelectionAndGraveyard) {
  const UIDs tail{"audio.hear", "audio.sounds", "audio.duck"};
  const auto with = [&](UIDs head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    const char* name;
    std::set<std::string> silent;
    bool showSilent;
    std::set<std::string> selected;
    std::set<std::string> retired;
    UIDs ids;
  } cases[] = {
      {"plain", {}, false, {}, {},
       with({"audio.level", "audio.mic.A", "audio.mic.B", "audio.mic.C", "audio.mic.D", "audio.mic.R", "audio.graveyard.empty"})},
      {"two silent folded away; the captured one stays", {"A", "B", "C"}, false, {}, {},
       with({"audio.level", "audio.mic.A", "audio.mic.D", "audio.mic.R", "audio.silent", "audio.graveyard.empty"})},
      {"shown again in place", {"B", "C"}, true, {}, {},
       with({"audio.level", "audio.mic.A", "audio.mic.B", "audio.mic.C", "audio.mic.D", "audio.mic.R", "audio.silent",
             "audio.graveyard.empty"})},
      {"a selection shows the bar", {}, false, {"D", "X"}, {},
       with({"audio.level", "audio.mic.A", "audio.mic.B", "audio.mic.C", "audio.mic.D", "audio.mic.R", "audio.selection",
             "audio.graveyard.empty"})},
      {"a selection outside the list shows none", {}, false, {"X"}, {},
       with({"audio.level", "audio.mic.A", "audio.mic.B", "audio.mic.C", "audio.mic.D", "audio.mic.R", "audio.graveyard.empty"})},
      {"retired ones replace the empty graveyard", {}, false, {}, {"R", "B"},
       with({"audio.level", "audio.mic.A", "audio.mic.C", "audio.mic.D", "audio.mic.B", "audio.mic.R"})},
  };
  for (const Case& c : cases) {
    silent = c.silent;
    showSilent = c.showSilent;
    selection.setUIDs(c.selected);
    state->setHiddenDeviceUIDs(c.retired);
    const auto items = build();
    EXPECT_EQ(ids(items), c.ids) << c.name;
    for (const auto& item : items) {
      EXPECT_EQ(item.section, SettingsSectionID::audio) << item.id;
      EXPECT_FALSE(item.body) << item.id;
      EXPECT_TRUE(item.row) << item.id;
    }
  }
}

TEST_F(AudioItemsTest, TitlesDetailsGroupsAndKeywordsAreThePartsOwn) {
  state->setActiveInputDeviceName("Mic A");
  silent = {"B", "C"};
  const auto items = build();
  const SettingsItem& level = named(items, "audio.level");
  EXPECT_EQ(level.title, "Input level");
  EXPECT_EQ(level.detail, "Mic A");
  EXPECT_EQ(level.keywords, (UIDs{"loudness", "lufs", "meter", "peak", "clipping", "gain"}));
  const SettingsItem& a = named(items, "audio.mic.A");
  EXPECT_EQ(a.title, "Mic A");
  EXPECT_EQ(a.detail, "Acme");
  EXPECT_EQ(a.group->title, "Microphones, in order of preference");
  EXPECT_EQ(named(items, "audio.mic.D").detail, std::nullopt) << "no manufacturer, not the default: no detail";
  EXPECT_EQ(named(items, "audio.silent").detail, "Mic B, Mic C");
  EXPECT_EQ(named(items, "audio.graveyard.empty").group->id, "audio.graveyard");
  EXPECT_EQ(named(items, "audio.hear").detail, "Your microphone, played back one second late.");
  EXPECT_EQ(named(items, "audio.duck").title, "Duck other apps while dictating");

  // The silent line counts them and its button unfolds them.
  std::unique_ptr<QWidget> row(named(items, "audio.silent").row(nullptr));
  EXPECT_FALSE(kit::findByText(*row, "2 silent right now").empty());
  auto* show = kit::find<QPushButton>(*row, "toggleSilent");
  ASSERT_NE(show, nullptr);
  EXPECT_EQ(show->text(), "Show");
  row->show();
  kit::click(*show);
  EXPECT_TRUE(showSilent);
  std::unique_ptr<QWidget> folded(named(build(), "audio.silent").row(nullptr));
  EXPECT_EQ(kit::find<QPushButton>(*folded, "toggleSilent")->text(), "Fold");
}

TEST_F(AudioItemsTest, SearchFindsTheKeywordsAndActivatingMovesOrRestores) {
  state->setHiddenDeviceUIDs({"R"});
  const auto items = build();
  struct Case {
    const char* query;
    const char* id;
  } cases[] = {{"lufs", "audio.level"},  {"graveyard", "audio.mic.R"}, {"monitor", "audio.hear"},
               {"beep", "audio.sounds"}, {"quieter", "audio.duck"},    {"microphone", "audio.mic.A"}};
  for (const Case& c : cases) {
    const SettingsLayout layout(items, c.query, {});
    EXPECT_TRUE(layout.matches.contains(c.id)) << c.query;
  }
  named(items, "audio.mic.C").primary();
  EXPECT_EQ(state->priorityListDevices().front().device.uid, "C") << "moved to the top";
  named(items, "audio.mic.R").primary();
  EXPECT_FALSE(state->hiddenDeviceUIDs().contains("R")) << "restored";
  named(items, "audio.hear").primary();
  EXPECT_TRUE(state->hearYourself());
  named(items, "audio.duck").primary();
  EXPECT_TRUE(state->lowerVolumeDuringDictation());
}

TEST_F(AudioItemsTest, TheSectionRendersWithLiveRows) {
  state->setHiddenDeviceUIDs({"R"});
  selection.setUIDs({"B", "C"});
  QWidget section;
  auto* layout = new QVBoxLayout(&section);
  for (const auto& item : build()) layout->addWidget(item.row(&section));
  section.resize(600, section.sizeHint().height());
  section.show();
  kit::settle();
  EXPECT_NE(kit::find(section, "levelBarRow"), nullptr);
  EXPECT_EQ(section.findChildren<QWidget*>("microphoneRow").size(), 5);
  EXPECT_NE(kit::find(section, "microphoneSelectionBar"), nullptr);
  EXPECT_FALSE(kit::findByText(section, "2 selected").empty());
  kit::snapshot(section, "audio_section", "two_selected_one_retired");
  kit::click(*kit::find(section, "toGraveyard"));
  EXPECT_EQ(state->hiddenDeviceUIDs(), (std::set<std::string>{"B", "C", "R"}));
  EXPECT_TRUE(selection.uids().empty());
}

}  // namespace
}  // namespace tamsel::app
