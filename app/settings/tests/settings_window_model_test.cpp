// The settings window's model without Qt: the runs a card draws and what a group shows, the body
// timing line, the sheets and the developer switch, and the consumption of navigation requests.
#include <gtest/gtest.h>

#include "app/settings/settings_body_stats.h"
#include "app/settings/settings_navigation.h"
#include "app/settings/settings_run.h"
#include "app/settings/settings_window_model.h"
#include "platform/async/main_queue.h"

namespace tamsel::app {
namespace {

SettingsItem item(std::string id, SettingsSectionID section = SettingsSectionID::audio) {
  return SettingsItem(std::move(id), section, "Title");
}

TEST(SettingsRunTest, AdjacentItemsOfEqualGroupsShareARun) {
  const SettingsGroup words{.id = "vocabulary.words", .title = "3 words", .preview = 3, .help = true};
  SettingsGroup renamed = words;
  renamed.title = "4 words";  // equal field by field, or another group
  const std::vector<SettingsItem> items = {item("a"),          item("w1").grouped(words), item("w2").grouped(words),
                                           item("b"),          item("w3").grouped(words), item("w4").grouped(renamed),
                                           item("c")};
  std::vector<std::pair<std::string, std::size_t>> runs;
  for (const SettingsRun& run : SettingsRun::of(items)) runs.emplace_back(run.id, run.items.size());
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"a", 1}, {"vocabulary.words/w1", 2}, {"b", 1}, {"vocabulary.words/w3", 1}, {"vocabulary.words/w4", 1}, {"c", 1}};
  EXPECT_EQ(runs, expected);
}

TEST(SettingsRunTest, GroupsCollapseToTheirPreviewOnlyWhileBrowsing) {
  struct Case {
    std::optional<std::int64_t> preview;
    std::size_t count;
    bool previews, open;
    std::size_t shown;
    bool control;
  };
  const Case cases[] = {
      {3, 5, true, false, 3, true},   {3, 5, true, true, 5, true},   {0, 4, true, false, 0, true},
      {0, 4, true, true, 4, true},    {5, 5, true, false, 5, false}, {9, 5, true, true, 5, false},
      {3, 5, false, false, 5, false}, {std::nullopt, 5, true, false, 5, false}, {-2, 3, true, false, 0, true},
  };
  for (const Case& c : cases) {
    const SettingsGroup group{.id = "g", .title = "G", .preview = c.preview};
    const GroupShown shown = GroupShown::of(group, c.count, c.previews, c.open);
    EXPECT_EQ(shown.items, c.shown) << c.preview.value_or(-99) << " " << c.count << " " << c.previews << c.open;
    EXPECT_EQ(shown.control, c.control) << c.preview.value_or(-99) << " " << c.count << " " << c.previews << c.open;
  }
}

TEST(SettingsBodyStatsTest, OneLinePerTwoSecondsOfEvaluations) {
  SettingsBodyStats stats;
  constexpr std::uint64_t ms = 1'000'000;
  EXPECT_FALSE(stats.record(1000 * ms, 1004 * ms));  // the first begins the window
  EXPECT_FALSE(stats.record(2000 * ms, 2010 * ms));
  EXPECT_EQ(stats.record(3003 * ms, 3004 * ms), "SETTINGS: body 3\u00d7 in 2.0 s, items+layout 15.0 ms total, worst 10.0 ms");
  EXPECT_FALSE(stats.record(3100 * ms, 3102 * ms));
  // After a long pause the window covers all of it.
  EXPECT_EQ(stats.record(60000 * ms, 60001 * ms), "SETTINGS: body 2\u00d7 in 57.0 s, items+layout 3.0 ms total, worst 2.0 ms");
}

class SettingsWindowModelTest : public ::testing::Test {
 protected:
  SettingsWindowModel make(bool canary = false) {
    return SettingsWindowModel({.main = main.executor(), .background = background.executor(),
                                .deviceReport = [this] { return "report " + std::to_string(++reports); }, .canary = canary});
  }
  platform::MainQueue main, background;
  int reports = 0;
};

TEST_F(SettingsWindowModelTest, PagesSheetsAndTheDeveloperSwitch) {
  EXPECT_EQ(parseDeveloperPage("advanced"), DeveloperPage::advanced);
  EXPECT_EQ(parseDeveloperPage("Advanced"), std::nullopt);
  EXPECT_EQ(SettingsSheet::developer(DeveloperPage::corrections).id(), "developer.corrections");
  EXPECT_NE(SettingsSheet::developer(DeveloperPage::corrections).id(), SettingsSheet::developer(DeveloperPage::advanced).id());
  EXPECT_EQ(SettingsSheet::audioDevices("x").id(), SettingsSheet::audioDevices().id());

  EXPECT_TRUE(make(true).showDeveloper());
  auto model = make();
  int told = 0;
  model.addListener([&] { ++told; });
  EXPECT_FALSE(model.showDeveloper());
  model.setShowDeveloper(!model.showDeveloper());
  model.setShowDeveloper(true);  // no change, nobody told
  EXPECT_TRUE(model.showDeveloper());
  model.setShowDeveloper(!model.showDeveloper());
  EXPECT_FALSE(model.showDeveloper());
  EXPECT_EQ(told, 2);
}

TEST_F(SettingsWindowModelTest, TheDeviceReportFillsOnlyTheSheetStillWaitingForIt) {
  auto model = make();
  model.showAudioDevices();
  model.showAudioDevices();  // the same sheet stays open; a second report starts
  EXPECT_EQ(model.sheet(), SettingsSheet::audioDevices());
  background.runPending();
  main.runPending();
  EXPECT_EQ(model.sheet(), SettingsSheet::audioDevices("report 1"));  // the later one is dropped

  // Closed before the report came, then the acknowledgements opened: they stay.
  model.showAudioDevices();
  model.setSheet(std::nullopt);
  model.setSheet(SettingsSheet::acknowledgements());
  background.runPending();
  main.runPending();
  EXPECT_EQ(model.sheet(), SettingsSheet::acknowledgements());

  // A report arriving after the model has gone touches nothing.
  {
    auto gone = make();
    gone.showAudioDevices();
  }
  background.runPending();
  EXPECT_EQ(main.runPending(), 1u);
}

TEST(SettingsNavigationTest, TargetsResolveToSectionsOrItemsAndAreConsumedOnce) {
  const std::vector<SettingsItem> items = {item("audio.microphones"), item("vocabulary.add", SettingsSectionID::vocabulary),
                                           item("vocabulary.word.Kettle", SettingsSectionID::vocabulary),
                                           item("help.not-typing", SettingsSectionID::help).onlyInSearch()};
  using A = SettingsNavigation::Anchor;
  struct Case {
    const char* target;
    std::string scroll;
    A anchor;
    std::optional<SettingsSectionID> preliminary;
    bool focusAdd, developer;
    std::optional<std::string> word;
  };
  const Case cases[] = {
      {"audio", "section.audio", A::top, SettingsSectionID::audio, false, false, {}},
      {"section.help", "section.help", A::top, SettingsSectionID::help, false, false, {}},
      {"xxxxxxxxhelp", "section.help", A::top, SettingsSectionID::help, false, false, {}},
      {"vocabulary.add", "vocabulary.add", A::centre, SettingsSectionID::vocabulary, true, false, {}},
      {"vocabulary.word.Kettle", "vocabulary.word.Kettle", A::centre, SettingsSectionID::vocabulary, false, false, "Kettle"},
      {"developer.advanced", "developer.advanced", A::centre, std::nullopt, false, true, {}},
      {"developer", "section.developer", A::top, SettingsSectionID::developer, false, true, {}},
      {"help.not-typing", "help.not-typing", A::centre, SettingsSectionID::help, false, false, {}},
      {"no.such.item", "no.such.item", A::centre, std::nullopt, false, false, {}},
  };
  for (const Case& c : cases) {
    SettingsNavigator navigator;
    navigator.navigate(c.target);
    const auto navigation = SettingsNavigation::consume(navigator, items);
    EXPECT_EQ(navigation.target, c.target);
    EXPECT_EQ(navigation.scrollTarget, c.scroll) << c.target;
    EXPECT_EQ(navigation.anchor, c.anchor) << c.target;
    EXPECT_EQ(navigation.preliminary, c.preliminary) << c.target;
    EXPECT_EQ(navigation.focusAdd, c.focusAdd) << c.target;
    EXPECT_EQ(navigation.developer, c.developer) << c.target;
    EXPECT_EQ(navigation.word, c.word) << c.target;
    EXPECT_FALSE(navigator.target);
    EXPECT_FALSE(SettingsNavigation::consume(navigator, items).target);  // consumed once
  }
}

TEST(SettingsNavigationTest, ARepeatedTargetIsRevealedAgainAndQueriesComeWithIt) {
  SettingsNavigator navigator;
  int raised = 0;
  navigator.addListener([&] { ++raised; });
  navigator.navigate("vocabulary.add");
  EXPECT_EQ(SettingsNavigation::consume(navigator, {}).target, "vocabulary.add");
  navigator.navigate("vocabulary.add");
  EXPECT_EQ(SettingsNavigation::consume(navigator, {}).target, "vocabulary.add");
  EXPECT_EQ(navigator.revision, 2);

  // A pending query and a pending target are consumed together.
  ASSERT_TRUE(navigator.handle("tamsel://settings?q=micro%20phone"));
  navigator.navigate("help");
  const auto both = SettingsNavigation::consume(navigator, {});
  EXPECT_EQ(both.query, "micro phone");
  EXPECT_EQ(both.target, "help");
  EXPECT_FALSE(navigator.query);
  EXPECT_EQ(raised, 4);
}

}  // namespace
}  // namespace tamsel::app
