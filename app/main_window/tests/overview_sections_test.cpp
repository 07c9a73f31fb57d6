#include <gtest/gtest.h>


#include "app/main_window/overview_sections.h"
#include "app/state/tests/state_test_support.h"
#include "app/views/kit/ov_chip.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::main_window {
namespace {

namespace kit = platform::ui::testing;
using Names = std::vector<std::string>;

TEST(LanguageChips, AutomaticOrUpToFourOrThreeAndACount) {
  struct Case {
    Names selected;
    Names chips;
  } cases[] = {
      {{}, {"Automatic"}},
      {{"English", "German", "French", "Spanish"}, {"English", "Deutsch", "Français", "Español"}},
      {{"English", "German", "French", "Spanish", "Italian"}, {"English", "Deutsch", "Français", "+2"}},
      {{"English", "German", "French", "Spanish", "Italian", "Dutch", "Polish", "Czech", "Greek"},
       {"English", "Deutsch", "Français", "+6"}},
  };
  for (const Case& c : cases) EXPECT_EQ(languageChips(c.selected), c.chips) << c.selected.size();
}

class SectionsTest : public testing::StateFixture {
 protected:
  SectionsTest() { kit::app(); }
  void SetUp() override { state = makeState(); }
  OverviewSections& make(bool dimmed = false) {
    sections = std::make_unique<OverviewSections>(*state, dimmed, [this] { return words; });
    sections->resize(640, 76);
    sections->show();
    kit::settle();
    return *sections;
  }
  QStringList chips(SectionIcon icon) {
    kit::settle();
    QStringList texts;
    for (auto* chip : sections->row(icon).findChildren<views::OvChip*>("statusChip"))
      if (kit::isShown(*chip)) texts << chip->displayedText();
    return texts;
  }
  int words = 0;
  std::shared_ptr<AppState> state;
  std::unique_ptr<OverviewSections> sections;
};

TEST_F(SectionsTest, TheInputRowNamesTheActiveDeviceOrNoMicrophone) {
  make();
  EXPECT_EQ(chips(SectionIcon::mic), QStringList{"No microphone"});
  capture::InputDeviceInfo usb;
  usb.uid = "usb-1";
  usb.name = "Desk Mic";
  state->setAvailableInputDevices({usb});
  state->setActiveInputDeviceUID("usb-1");
  EXPECT_EQ(chips(SectionIcon::mic), QStringList{"Desk Mic"});
  state->setActiveInputDeviceUID("gone");
  EXPECT_EQ(chips(SectionIcon::mic), QStringList{"No microphone"}) << "a uid in neither list";
}

TEST_F(SectionsTest, DimmingQuietsOnlyPackAndLanguagesAndChipsOpenTheirPlace) {
  make(true);
  EXPECT_TRUE(sections->rowQuiet(SectionIcon::pack));
  EXPECT_TRUE(sections->rowQuiet(SectionIcon::globe));
  EXPECT_FALSE(sections->rowQuiet(SectionIcon::mic));
  EXPECT_FALSE(sections->rowQuiet(SectionIcon::book));
  state->setSelectedLanguages({"German", "French"});
  EXPECT_EQ(chips(SectionIcon::globe), (QStringList{"Deutsch", "Français"}));
  EXPECT_TRUE(sections->rowQuiet(SectionIcon::globe)) << "chips made while dimmed are quiet too";
  sections->setDimmed(false);
  EXPECT_FALSE(sections->rowQuiet(SectionIcon::pack));
  EXPECT_FALSE(sections->rowQuiet(SectionIcon::globe));

  EXPECT_EQ(chips(SectionIcon::pack), (QStringList{"Speech model", "No mods"}));
  state->setSelectedLanguages({"German"});
  EXPECT_EQ(chips(SectionIcon::globe), QStringList{"Deutsch"});
  struct Case {
    SectionIcon icon;
    const char* target;
  } cases[] = {{SectionIcon::mic, "audio"}, {SectionIcon::pack, "model"}, {SectionIcon::globe, "languages"},
               {SectionIcon::book, "vocabulary"}};
  for (const Case& c : cases) {
    const int opened = pages.opened;
    kit::click(*sections->row(c.icon).findChildren<views::OvChip*>("statusChip").front());
    kit::settle();
    EXPECT_EQ(navigator.target, c.target);
    EXPECT_EQ(pages.opened, opened + 1);
  }
  kit::snapshot(*sections, "overview_sections", "rows");
}

TEST_F(SectionsTest, TheVocabularyCountIsReadOnShowAndOnActivationOnly) {
  words = 3;
  make();
  EXPECT_EQ(chips(SectionIcon::book), QStringList{"3 words"});
  words = 4;
  state->setSelectedLanguages({"French"});
  EXPECT_EQ(chips(SectionIcon::book), QStringList{"3 words"}) << "a word added while active waits";
  sections->applicationBecameActive();
  EXPECT_EQ(chips(SectionIcon::book), QStringList{"4 words"});
  words = 1;
  sections->applicationBecameActive();
  EXPECT_EQ(chips(SectionIcon::book), QStringList{"1 word"});
  words = 0;
  sections->hide();
  sections->show();
  EXPECT_EQ(chips(SectionIcon::book), QStringList{"No vocabulary"});
}

TEST_F(SectionsTest, WithTheVocabularysChangesTheLineFollowsEachWordAtOnce) {
  std::function<void()> changed;
  int stopped = 0;
  sections = std::make_unique<OverviewSections>(*state, false, [this] { return words; }, nullptr,
                                                [&](std::function<void()> told) -> std::function<void()> {
                                                  changed = std::move(told);
                                                  return [&] { ++stopped; };
                                                });
  sections->resize(640, 76);
  sections->show();
  EXPECT_EQ(chips(SectionIcon::book), QStringList{"No vocabulary"});
  ASSERT_TRUE(changed);
  words = 1;  // the first word, added from quick add while the window is open
  changed();
  EXPECT_EQ(chips(SectionIcon::book), QStringList{"1 word"});
  sections.reset();
  EXPECT_EQ(stopped, 1) << "a closed page hears no more";
}

}  // namespace
}  // namespace tamsel::app::main_window
