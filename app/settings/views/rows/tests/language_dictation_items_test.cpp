#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/settings/language_catalog.h"
#include "app/settings/settings_layout.h"
#include "app/settings/views/rows/language_dictation_items.h"
#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app {
namespace {

namespace kit = platform::ui::testing;
using common::DictationKey;
using Words = std::vector<std::string>;

const SettingsItem* find(const std::vector<SettingsItem>& items, const std::string& id) {
  const auto found = std::ranges::find(items, id, &SettingsItem::id);
  return found == items.end() ? nullptr : &*found;
}

class SectionItemsTest : public testing::StateFixture {
 protected:
  void SetUp() override { state = makeState(); }
  AddWordShortcutRow::Services addWord() {
    return {.suite = shared.get(), .names = names, .keyCode = [](const QKeyEvent&) { return std::nullopt; }};
  }
  QApplication& qt = kit::app();
  platform::event_tap::USKeyNames names;
  std::shared_ptr<AppState> state;
};

TEST_F(SectionItemsTest, TheLanguageListThenOneSearchOnlyEntryPerOtherLanguage) {
  state->setSelectedLanguages({"english", "Deutsch-ish"});
  const auto items = SettingsItems::languages(*state);
  ASSERT_EQ(items.size(), 1 + LanguageCatalog::all().size() - 1) << "English (stored in lower case) has no entry";
  const SettingsItem& list = items.front();
  EXPECT_EQ(list.id, "languages.list");
  EXPECT_EQ(list.title, "Languages");
  EXPECT_FALSE(list.searchOnly);
  EXPECT_EQ(list.keywords, (Words{"English", "English", "EN", "Deutsch-Ish", "Deutsch-ish", "DEU", "add", "remove"}));
  EXPECT_EQ(find(items, "languages.add.EN"), nullptr);
  const SettingsItem* french = find(items, "languages.add.FR");
  ASSERT_NE(french, nullptr);
  EXPECT_TRUE(french->searchOnly);
  EXPECT_EQ(french->title, "Français");
  EXPECT_EQ(french->detail, "French \u00B7 not one of your languages");
  EXPECT_EQ(french->keywords, (Words{"French", "FR", "add"}));
  EXPECT_EQ(find(items, "languages.add.fil")->detail, "not one of your languages") << "endonym = English name";
  for (const auto& item : items) EXPECT_EQ(item.section, SettingsSectionID::languages);

  const SettingsLayout search(items, "francais", {});
  EXPECT_TRUE(search.matches.contains("languages.add.FR")) << "found by search";
  french->primary();
  EXPECT_EQ(state->selectedLanguages(), (Words{"english", "Deutsch-ish", "French"}));
  EXPECT_EQ(shared->stringArrayForKey("languages.selected"), (Words{"english", "Deutsch-ish", "French"}));
  const auto rebuilt = SettingsItems::languages(*state);
  EXPECT_EQ(find(rebuilt, "languages.add.FR"), nullptr) << "gone from the next build";

  std::unique_ptr<QWidget> row(find(rebuilt, "languages.add.DE")->row(nullptr));
  row->show();
  kit::click(*kit::find<QPushButton>(*row, "addLanguage"));
  EXPECT_EQ(state->selectedLanguages().back(), "German");
}

TEST_F(SectionItemsTest, TheDictationItemsFollowTheKeys) {
  ::unsetenv("WAYLAND_DISPLAY");  // off Wayland: no compositor binding
  state->setDictationKeys({DictationKey::rightOption, DictationKey::function});
  state->setHandsFreeSwitch(DictationKey::rightCommand);
  auto items = SettingsItems::dictation(*state, addWord());
  Words ids;
  for (const auto& item : items) ids.push_back(item.id);
  EXPECT_EQ(ids, (Words{"dictation.hotkey", "dictation.switch", "dictation.add-word", "dictation.shortcuts"}));
  EXPECT_EQ(items[0].keywords.back(), "AltGr");
  EXPECT_EQ(items[1].keywords.back(), "Right Super");
  EXPECT_EQ(items[1].detail, "Press it while you hold the dictation key: Tamsel keeps listening after you let go.");
  state->setHandsFreeSwitch(DictationKey::leftControl);
  EXPECT_EQ(SettingsItems::dictation(*state, addWord())[1].keywords.back(), "Left Ctrl");

  const auto sentences = SettingsItems::shortcutSentences(*state);
  ASSERT_EQ(sentences.size(), 7u);
  EXPECT_EQ(sentences[0].spokenText(), "Push-to-talk: hold AltGr or Fn, speak, let go");
  const auto& fn = std::get<views::InlineKeycap>(sentences[0].parts[3]);
  EXPECT_FALSE(fn.systemImage) << "a PC's Fn key carries its word alone";
  EXPECT_EQ(sentences[2].spokenText(), "Holding? Press Left Ctrl to stay hands-free");
  EXPECT_EQ(sentences[4].spokenText(), "Shift Return sends and keeps listening") << "one slot, two keycaps";
  EXPECT_EQ(sentences[6].spokenText(), "Escape cancels");
  state->setDictationKeys({DictationKey::rightOption});
  EXPECT_EQ(SettingsItems::shortcutSentences(*state)[5].spokenText(),
            "Shift and tap AltGr: always listening, speech follows focus")
      << "one key: no \" or \"";

  items = SettingsItems::dictation(*state, addWord());
  QWidget section;
  auto* layout = new QVBoxLayout(&section);
  for (const auto& item : items) layout->addWidget(item.row(&section));
  section.resize(560, section.sizeHint().height());
  section.show();
  kit::settle();
  EXPECT_NE(kit::find(section, "dictationKeyChooser"), nullptr);
  EXPECT_NE(kit::find(section, "handsFreeKeyChooser"), nullptr);
  EXPECT_NE(kit::find(section, "addWordShortcutRow"), nullptr);
  EXPECT_EQ(section.findChildren<QWidget*>("shortcutSentence").size(), 7);
  kit::snapshot(section, "dictation_section", "one_key");
}

TEST_F(SectionItemsTest, OnSwayTheDictationItemsShowTheBindingToPaste) {
  ::setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  ::setenv("XDG_CURRENT_DESKTOP", "sway", 1);
  state->setDictationKeys({DictationKey::leftControl});
  auto items = SettingsItems::dictation(*state, addWord());
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("XDG_CURRENT_DESKTOP");
  const SettingsItem* binding = find(items, "dictation.compositor");
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->title, "Dictation key on sway");
  EXPECT_EQ(binding->detail, "Paste this into ~/.config/sway/config.");
  QWidget section;
  auto* layout = new QVBoxLayout(&section);
  layout->addWidget(binding->row(&section));
  section.resize(560, section.sizeHint().height());
  section.show();
  kit::settle();
  auto* text = dynamic_cast<QLabel*>(kit::find(section, "compositorBinding"));
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->text().startsWith("bindsym --no-repeat Control_L exec /")) << text->text().toStdString();
  EXPECT_TRUE(text->text().endsWith(" dictation-key release")) << text->text().toStdString();
  // The row asks no more width than the binding's longest word: the settings window's least width
  // follows its widest row, and a program path in a long folder made it wider than a 1024 screen.
  const QFontMetrics metrics(text->font());
  int widestWord = 0;
  for (const QString& word : text->text().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
    widestWord = std::max(widestWord, metrics.horizontalAdvance(word));
  }
  EXPECT_LT(widestWord, metrics.horizontalAdvance(text->text().split('\n').front())) << "one word: nothing to show";
  EXPECT_LE(text->minimumSizeHint().width(), text->contentsMargins().left() + widestWord + 2);
  EXPECT_LE(binding->row(&section)->minimumSizeHint().width(), text->minimumSizeHint().width());
  kit::snapshot(section, "dictation_section", "sway_binding");
}

TEST_F(SectionItemsTest, TheLanguageSectionRenders) {
  state->setSelectedLanguages({"English", "French"});
  QWidget section;
  auto* layout = new QVBoxLayout(&section);
  layout->addWidget(SettingsItems::languages(*state).front().row(&section));
  section.resize(480, 120);
  section.show();
  kit::settle();
  EXPECT_EQ(section.findChildren<QWidget*>("languageChip").size(), 2);
  kit::snapshot(section, "languages_section", "two_chosen");
}

}  // namespace
}  // namespace tamsel::app
