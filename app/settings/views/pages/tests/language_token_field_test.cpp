#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/settings/views/pages/language_code.h"
#include "app/settings/views/pages/language_token_field.h"
#include "app/settings/views/pages/token_flow.h"
#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_pages {
namespace {

namespace kit = platform::ui::testing;
using Names = std::vector<std::string>;

Names english(const std::vector<LanguageInfo>& languages) {
  Names names;
  for (const auto& language : languages) names.push_back(language.english);
  return names;
}

TEST(LanguageSuggestions, BeginningsFirstThenContainingEachInCatalogueOrder) {
  struct Case {
    const char* name;
    const char* query;
    Names chosen;
    Names found;
  } cases[] = {
      {"empty", "", {}, {}},
      {"only spaces and tabs", " \t ", {}, {}},
      {"a code, an English name", "fr", {}, {"French"}},
      {"trimmed", "  fr\t", {}, {"French"}},
      {"chosen ones are left out whatever their case", "fr", {"french"}, {}},
      {"an endonym without its accents", "espanol", {}, {"Spanish"}},
      {"upper case and a caron", "CESTINA", {}, {"Czech"}},
      {"full-width letters", "\uFF46\uFF52", {}, {"French"}},
      {"code EL and endonym Español begin with e; the rest only contain it", "e", {"English"},
       {"Greek", "Spanish", "Cantonese", "Chinese", "Czech", "Dutch", "French", "German", "Indonesian", "Japanese",
        "Korean", "Macedonian", "Malay", "Persian", "Portuguese", "Swedish", "Turkish", "Vietnamese"}},
      {"nothing", "qq", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(english(LanguageTokenField::suggestions(c.query, c.chosen)), c.found) << c.name;
}

TEST(TokenFlowLayout, ItWrapsOnlyAfterTheRowHoldsSomething) {
  using Sizes = std::vector<QSizeF>;
  struct Case {
    const char* name;
    std::optional<double> width;
    Sizes sizes;
    QSizeF fits;
  } cases[] = {
      {"no width: one row, widths plus spacing", std::nullopt, {{40, 20}, {50, 24}, {150, 22}}, {40 + 6 + 50 + 6 + 150, 24}},
      {"the search field moves to the next row", 200, {{40, 20}, {50, 24}, {150, 22}}, {200, 24 + 6 + 22}},
      {"exactly filling the row stays in it", 96, {{40, 20}, {50, 24}}, {96, 24}},
      {"a chip wider than the row sits alone", 100, {{300, 20}, {40, 20}}, {100, 20 + 6 + 20}},
  };
  for (const Case& c : cases) EXPECT_EQ(views::FlowRow::sizeThatFits(c.width, c.sizes, TokenFlow::spacing), c.fits) << c.name;
  const auto placed = views::FlowRow::place(QRectF(10, 5, 200, 100), {{40, 20}, {50, 24}, {150, 22}}, TokenFlow::spacing);
  EXPECT_EQ(placed[1], QRectF(56, 5, 50, 24));
  EXPECT_EQ(placed[2], QRectF(10, 5 + 24 + 6, 150, 22)) << "rows start again at the left, never centred";
}

class TokenFieldTest : public testing::StateFixture {
 protected:
  TokenFieldTest() { kit::app(); }
  void SetUp() override { state = makeState(); }
  LanguageTokenField& make(Names chosen, bool offersClearAll = false) {
    state->setSelectedLanguages(std::move(chosen));
    field = std::make_unique<LanguageTokenField>(*state, offersClearAll);
    field->resize(420, 120);
    field->show();
    kit::settle();
    return *field;
  }
  // A tap on the box's padding, outside the search field.
  void tapBox() {
    kit::click(*kit::find(*field, "languageTokenBox"), QPoint(3, 3));
    kit::settle();
  }
  // The opened list asks for more height; the settings page gives a field the height for its
  // width, and so does this host.
  void type(const char* text) {
    QTest::keyClicks(&field->searchField(), text);
    kit::settle();
    field->resize(field->width(), std::max(field->height(), field->heightForWidth(field->width())));
    kit::settle();
  }
  void press(int key) {
    kit::key(field->searchField(), key);
    kit::settle();
  }
  std::vector<QAbstractButton*> rows() const {
    std::vector<QAbstractButton*> shown;
    for (auto* row : field->findChildren<QAbstractButton*>())
      if (row->objectName().startsWith("languageSuggestion") && kit::isShown(*row)) shown.push_back(row);
    return shown;
  }
  int chips() const {
    int count = 0;
    for (QWidget* chip : field->findChildren<QWidget*>("languageChip")) count += kit::isShown(*chip) ? 1 : 0;
    return count;
  }
  int removeButtons() const {
    int count = 0;
    for (QWidget* button : field->findChildren<QToolButton*>("removeLanguage")) count += kit::isShown(*button) ? 1 : 0;
    return count;
  }
  Names stored() const { return shared->stringArrayForKey("languages.selected").value_or(Names{}); }

  std::shared_ptr<AppState> state;
  std::unique_ptr<LanguageTokenField> field;
};

TEST_F(TokenFieldTest, TypingRanksAtMostEightAndTheArrowsWrapAndReturnAdds) {
  make({"English"});
  tapBox();
  type("an");
  ASSERT_EQ(rows().size(), 8u) << "more than eight match";
  EXPECT_EQ(field->highlighted(), 0);
  for (int step = 0; step < 7; ++step) press(Qt::Key_Down);
  EXPECT_EQ(field->highlighted(), 7);
  EXPECT_EQ(rows()[7]->objectName(), "languageSuggestionHighlighted");
  kit::snapshot(*field, "language_token_field", "suggestions");
  press(Qt::Key_Down);
  EXPECT_EQ(field->highlighted(), 0) << "down from the eighth returns to the first";
  press(Qt::Key_Up);
  EXPECT_EQ(field->highlighted(), 7) << "up from the first goes to the eighth";
  const std::string eighth = field->suggestions()[7].english;
  press(Qt::Key_Return);
  EXPECT_EQ(state->selectedLanguages(), (Names{"English", eighth}));
  EXPECT_EQ(stored(), (Names{"English", eighth})) << "through the state into languages.selected";
  EXPECT_EQ(field->query(), "");
  EXPECT_TRUE(field->focused());
  EXPECT_TRUE(rows().empty()) << "the list closes until the user types again";
  EXPECT_EQ(chips(), 2);
}

TEST_F(TokenFieldTest, TypingMovesTheHighlightBackToTheFirstRow) {
  make({"English"});
  tapBox();
  type("i");
  ASSERT_GE(rows().size(), 5u);
  for (int step = 0; step < 3; ++step) press(Qt::Key_Down);
  EXPECT_EQ(field->highlighted(), 3);
  type("t");
  EXPECT_EQ(field->highlighted(), 0);
  kit::click(*rows()[0]);
  EXPECT_EQ(state->selectedLanguages(), (Names{"English", "Italian"})) << "a click adds too";
}

TEST_F(TokenFieldTest, QueriesWithoutSuggestionsLeaveTheKeysToTheField) {
  make({"English"});
  tapBox();
  type("   ");
  EXPECT_FALSE(kit::isShown(*kit::find(*field, "languageSuggestions"))) << "only spaces: no list";
  EXPECT_FALSE(field->move(+1));
  press(Qt::Key_Return);
  EXPECT_EQ(state->selectedLanguages(), Names{"English"});
  field->searchField().clear();
  type("zzz");
  EXPECT_TRUE(kit::isShown(*kit::find(*field, "noLanguageMatches")));
  EXPECT_FALSE(field->move(-1));
  press(Qt::Key_Escape);
  EXPECT_EQ(field->query(), "") << "Escape empties the query";
}

TEST_F(TokenFieldTest, BackspaceInTheEmptyFieldRemovesTheLastChipButNeverTheOnlyOne) {
  make({"English", "German", "French"});
  EXPECT_EQ(removeButtons(), 3);
  press(Qt::Key_Backspace);
  EXPECT_EQ(state->selectedLanguages(), (Names{"English", "German"}));
  type("x");
  press(Qt::Key_Backspace);
  EXPECT_EQ(state->selectedLanguages(), (Names{"English", "German"})) << "the field deleted a character";
  EXPECT_EQ(field->query(), "");
  press(Qt::Key_Backspace);
  EXPECT_EQ(state->selectedLanguages(), Names{"English"});
  press(Qt::Key_Backspace);
  EXPECT_EQ(state->selectedLanguages(), Names{"English"});
  EXPECT_EQ(removeButtons(), 0) << "one language: no remove button";
  EXPECT_EQ(chips(), 1);
}

TEST_F(TokenFieldTest, AddingAKnownNameInAnotherCaseOnlyClearsTheQuery) {
  make({"english", "German"});
  type("en");
  field->add(LanguageCatalog::info("English"));
  EXPECT_EQ(state->selectedLanguages(), (Names{"english", "German"}));
  EXPECT_EQ(field->query(), "");
}

TEST_F(TokenFieldTest, AnUnknownStoredValueIsAChipThatCanBeRemoved) {
  make({"English", "klingon"});
  auto tips = std::vector<QString>{};
  for (QWidget* chip : field->findChildren<QWidget*>("languageChip")) tips.push_back(chip->toolTip());
  EXPECT_EQ(tips, (std::vector<QString>{"English", "Klingon \u00B7 klingon"}));
  kit::snapshot(*field, "language_token_field", "two_chosen");
  auto buttons = field->findChildren<QToolButton*>("removeLanguage");
  ASSERT_EQ(buttons.size(), 2);
  kit::click(*buttons[1]);
  kit::settle();
  EXPECT_EQ(state->selectedLanguages(), Names{"English"});
}

TEST_F(TokenFieldTest, ClearAllShowsFromTwoLanguagesAndEmptiesTheList) {
  make({"English"}, true);
  auto* clear = kit::find<QPushButton>(*field, "clearAllLanguages");
  ASSERT_NE(clear, nullptr);
  EXPECT_FALSE(kit::isShown(*clear)) << "hidden with one language even when offered";
  field->add(LanguageCatalog::info("Dutch"));
  kit::settle();
  EXPECT_TRUE(kit::isShown(*clear));
  kit::snapshot(*field, "language_token_field", "clear_all");
  kit::click(*clear);
  kit::settle();
  EXPECT_TRUE(state->selectedLanguages().empty());
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(field->focused());
  EXPECT_EQ(chips(), 0);
  EXPECT_FALSE(kit::isShown(*clear));
}

TEST_F(TokenFieldTest, TheCodeBadgeIsUpperCasedAndAtLeastThirtyWide) {
  LanguageCode badge("yue", true);
  EXPECT_EQ(badge.shownCode(), "YUE");
  EXPECT_EQ(badge.sizeHint().height(), 22);
  EXPECT_GE(LanguageCode("a", false).sizeHint().width(), 30);
}

}  // namespace
}  // namespace tamsel::app::settings_pages
