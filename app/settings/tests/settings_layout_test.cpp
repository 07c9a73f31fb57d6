#include "app/settings/settings_layout.h"

#include <gtest/gtest.h>

namespace tamsel::app {
namespace {

using S = SettingsSectionID;
using Strings = std::vector<std::string>;

SettingsItem answer(std::string id, S section, std::string title, std::string body) {
  return SettingsItem(std::move(id), section, std::move(title), std::nullopt, {}, std::move(body));
}

// Audio: four ordinary items and an answer, of which one matches "echo", and a search-only answer that
// matches too.
std::vector<SettingsItem> layoutItems() {
  return {
      SettingsItem("audio.microphones", S::audio, "Microphones"),
      SettingsItem("audio.echo", S::audio, "Echo cancellation"),
      SettingsItem("audio.levels", S::audio, "Input levels"),
      SettingsItem("audio.sounds", S::audio, "Sound effects"),
      SettingsItem("audio.echo-help", S::audio, "Why echo cancellation", std::nullopt, {},
                   std::string("Echo from speakers reaches the microphone."))
          .onlyInSearch(),
      answer("audio.answer", S::audio, "No sound?", "Check the **microphone** cable."),
      SettingsItem("vocabulary.add", S::vocabulary, "Add a word"),
      SettingsItem("help.status", S::help, "Setup status"),
      answer("help.faq", S::help, "Where is the key?", "See [the key](tamsel-settings:dictation.key)."),
  };
}

Strings ids(const std::vector<SettingsItem>& items) {
  Strings out;
  for (const auto& item : items) out.push_back(item.id);
  return out;
}

std::vector<S> sections(const SettingsLayout& layout) {
  std::vector<S> out;
  for (const auto& group : layout.groups) out.push_back(group.section);
  return out;
}

TEST(SettingsLayoutTest, BrowseSetsAnswersApart) {
  for (const char* query : {"", "  ab \t", "!!!"}) {
    SettingsLayout layout(layoutItems(), query, {S::audio});
    ASSERT_EQ(sections(layout), (std::vector<S>{S::audio, S::vocabulary, S::help})) << query;
    EXPECT_EQ(ids(layout.groups[0].items), (Strings{"audio.microphones", "audio.echo", "audio.levels", "audio.sounds"}));
    EXPECT_EQ(ids(layout.groups[0].answers), Strings{"audio.answer"});
    EXPECT_EQ(ids(layout.groups[2].answers), Strings{"help.faq"});
    for (const auto& group : layout.groups) {
      EXPECT_EQ(group.hidden, 0);
      EXPECT_FALSE(group.expanded);
    }
    EXPECT_TRUE(layout.matches.empty());
    EXPECT_FALSE(layout.searching);
    // The keyboard's path leaves answers out; lookup finds them.
    EXPECT_EQ(layout.orderedIDs(), (Strings{"audio.microphones", "audio.echo", "audio.levels", "audio.sounds",
                                            "vocabulary.add", "help.status"}));
    ASSERT_NE(layout.item("help.faq"), nullptr);
    EXPECT_EQ(layout.item("help.faq")->title, "Where is the key?");
    EXPECT_EQ(layout.item("audio.echo-help"), nullptr);  // search-only: never shown while browsing
  }
}

TEST(SettingsLayoutTest, HelpModeShowsOnlyHelpMaterialAsItems) {
  for (const char* query : {"?", " ?ab"}) {
    SettingsLayout layout(layoutItems(), query, {});
    ASSERT_EQ(sections(layout), (std::vector<S>{S::audio, S::help})) << query;
    EXPECT_EQ(ids(layout.groups[0].items), Strings{"audio.answer"});  // the search-only item stays away
    EXPECT_EQ(ids(layout.groups[1].items), (Strings{"help.status", "help.faq"}));
    for (const auto& group : layout.groups) EXPECT_TRUE(group.answers.empty());
    EXPECT_EQ(layout.matches, (std::map<std::string, std::int64_t, std::less<>>{
                                  {"audio.answer", 1}, {"audio.echo-help", 1}, {"help.faq", 1}, {"help.status", 1}}));
    EXPECT_TRUE(layout.searching);
  }
  // Help mode with a search: scored over the reduced list only.
  SettingsLayout found(layoutItems(), "? microphone", {});
  ASSERT_EQ(sections(found), std::vector<S>{S::audio});
  EXPECT_EQ(ids(found.groups[0].items), (Strings{"audio.echo-help", "audio.answer"}));
}

TEST(SettingsLayoutTest, SearchHidesCountsAndExpandsSections) {
  SettingsLayout closed(layoutItems(), "echo", {});
  ASSERT_EQ(sections(closed), std::vector<S>{S::audio});
  const auto& group = closed.groups[0];
  EXPECT_EQ(ids(group.items), (Strings{"audio.echo", "audio.echo-help"}));  // best first
  EXPECT_EQ(group.hidden, 4);  // in search mode the answer counts as an ordinary item
  EXPECT_FALSE(group.expanded);
  EXPECT_TRUE(group.answers.empty());
  EXPECT_TRUE(closed.searching);
  EXPECT_EQ(closed.matches.size(), 2u);

  SettingsLayout open(layoutItems(), "echo", {S::audio, S::vocabulary});
  ASSERT_EQ(sections(open), std::vector<S>{S::audio});  // no match in vocabulary: no group, expanded or not
  EXPECT_EQ(ids(open.groups[0].items),
            (Strings{"audio.microphones", "audio.echo", "audio.levels", "audio.sounds", "audio.echo-help", "audio.answer"}));
  EXPECT_EQ(open.groups[0].hidden, 4);
  EXPECT_TRUE(open.groups[0].expanded);

  // Expanded, an unmatched search-only item stays away.
  SettingsLayout effects(layoutItems(), "effects", {S::audio});
  EXPECT_EQ(ids(effects.groups[0].items),
            (Strings{"audio.microphones", "audio.echo", "audio.levels", "audio.sounds", "audio.answer"}));
}

TEST(SettingsLayoutTest, EqualBestScoresKeepDeclarationOrder) {
  // Given help first, vocabulary second; both titles "Spelling": the sections come in declaration order.
  std::vector<SettingsItem> items = {SettingsItem("help.spelling", S::help, "Spelling"),
                                     SettingsItem("audio.spelling", S::audio, "Spelling"),
                                     SettingsItem("audio.spell", S::audio, "Spell out")};
  SettingsLayout layout(items, "spelling", {});
  EXPECT_EQ(sections(layout), (std::vector<S>{S::audio, S::help}));
  EXPECT_EQ(ids(layout.groups[0].items), Strings{"audio.spelling"});
  // A better score wins over declaration order.
  SettingsLayout better(items, "spell", {});
  EXPECT_EQ(sections(better), (std::vector<S>{S::audio, S::help}));
  EXPECT_EQ(ids(better.groups[0].items), (Strings{"audio.spell", "audio.spelling"}));
  std::vector<SettingsItem> helpBetter = {SettingsItem("help.spell", S::help, "Spell"),
                                          SettingsItem("audio.spelling", S::audio, "Spelling")};
  EXPECT_EQ(sections(SettingsLayout(helpBetter, "spell", {})), (std::vector<S>{S::help, S::audio}));
}

TEST(SettingsLayoutTest, FillerAndSpacedLettersStillSearch) {
  std::vector<SettingsItem> items = {SettingsItem("help.the", S::help, "The basics"),
                                     SettingsItem("audio.abc", S::audio, "A b c")};
  EXPECT_EQ(ids(SettingsLayout(items, "the", {}).groups.at(0).items), Strings{"help.the"});
  EXPECT_TRUE(SettingsLayout(items, "a b c", {}).searching);
}

// A group's preview is the card's business: the layout passes every grouped item on, with its group,
// while browsing and while searching.
TEST(SettingsLayoutTest, GroupedItemsPassThroughWithTheirGroup) {
  const SettingsGroup microphones{"audio.microphones", "Microphones, in order of preference", std::nullopt, 1, true};
  std::vector<SettingsItem> items = {SettingsItem("audio.mic.1", S::audio, "Built-in microphone").grouped(microphones),
                                     SettingsItem("audio.mic.2", S::audio, "Headset microphone").grouped(microphones),
                                     SettingsItem("audio.echo", S::audio, "Echo cancellation")};
  for (const char* query : {"", "microphone"}) {
    SettingsLayout layout(items, query, {});
    ASSERT_EQ(layout.groups.size(), 1u) << query;
    const auto& shown = layout.groups[0].items;
    ASSERT_GE(shown.size(), 2u) << query;
    EXPECT_EQ(shown[0].group, microphones) << query;
    EXPECT_EQ(shown[1].group, microphones) << query;
  }
}

TEST(SettingsLayoutTest, SectionsAndLinks) {
  EXPECT_EQ(rawValue(S::model), "model");
  EXPECT_EQ(title(S::model), "Pack and mods");
  EXPECT_EQ(anchor(S::developer), "section.developer");
  EXPECT_EQ(parseSettingsSection("hub"), S::hub);
  EXPECT_EQ(parseSettingsSection("Hub"), std::nullopt);
  EXPECT_EQ(keywords(S::lessons).size(), 5u);
  EXPECT_EQ(SettingsLink::id("tamsel-settings:vocabulary.add"), "vocabulary.add");
  EXPECT_EQ(SettingsLink::id("https://example.org/x"), std::nullopt);
  EXPECT_EQ(SettingsLink::id("Tamsel-Settings:vocabulary.add"), std::nullopt);
  SettingsGroup group{"audio.microphones", "Microphones, in order of preference", std::nullopt, 3, false};
  SettingsItem item = SettingsItem("audio.microphones", S::audio, "Built-in").grouped(group).onlyInSearch();
  EXPECT_EQ(item.group, group);
  EXPECT_TRUE(item.searchOnly);
}

}  // namespace
}  // namespace tamsel::app
