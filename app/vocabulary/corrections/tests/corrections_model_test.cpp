// The corrections page's model over a fixture store, on a clock the test moves: the first language,
// the filter and the exact match, switching languages, rename rules, remove, the debounced search
// and the add card's actions, and the row texts.
#include <gtest/gtest.h>

#include "app/vocabulary/corrections/corrections_model.h"
#include "app/vocabulary/corrections/testing/fixture_store.h"
#include "platform/async/main_queue.h"
#include "platform/audio_output/null_audio_output.h"

namespace tamsel::app::corrections {
namespace {

using namespace std::chrono_literals;

struct ModelRig {
  explicit ModelRig(std::string preferred = "") : preferred(std::move(preferred)) {
    store.byLanguage["English"] = {{"New York", 1, "", 7}, {"Newark", 0, "ˈnuːɚk", 0}, {"Boston", 2, "", 3}};
    store.byLanguage["German"] = {{"Zürich", 3, "", 1}};
  }
  void open() {
    model->appear();
    queue.runPending();
  }
  void pass(platform::Clock::Duration time) {
    clock.advance(time);
    queue.runPending();
  }
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const auto& entry : model->shown()) out.push_back(entry.spelling);
    return out;
  }
  std::string preferred;
  testing::FixtureStore store;
  platform::NullAudioOutput output;
  platform::ManualClock clock;
  platform::MainQueue queue;
  std::shared_ptr<CorrectionsModel> model = CorrectionsModel::make(
      {.store = store, .preferredLanguage = [this] { return preferred; }, .output = output, .clock = clock, .main = queue.executor()});
};

TEST(CorrectionsModel, TheFirstLoadPicksThePreferredThenTheMostTaughtLanguage) {
  struct Row {
    const char* preferred;
    std::vector<HotwordLanguage> counts;
    const char* selected;
  };
  const Row rows[] = {
      {"", {}, "English"},
      {"", {{"german", 5}, {"english", 3}}, "german"},
      {"", {{"german", 3}, {"english", 3}}, "german"},  // a tie: the first met
      {"  French ", {{"german", 5}}, "French"},
  };
  for (const Row& row : rows) {
    ModelRig rig(row.preferred);
    rig.store.languages = row.counts;
    EXPECT_TRUE(rig.model->loading());
    rig.open();
    EXPECT_EQ(rig.model->selectedLanguage(), row.selected);
    EXPECT_FALSE(rig.model->loading());
    // One listing and one reading of the counts: the first choice of the language is no change that reloads.
    EXPECT_EQ(rig.store.listed, (std::vector<std::string>{row.selected}));
    EXPECT_EQ(rig.store.countsRead, 1);
  }
}

TEST(CorrectionsModel, TheFilterShowsContainingWordsAndAnExactMatchHidesTheAddCard) {
  ModelRig rig;
  rig.open();
  EXPECT_EQ(rig.shown(), (std::vector<std::string>{"New York", "Newark", "Boston"}));
  EXPECT_EQ(rig.model->maxApplied(), 7u);

  rig.model->setFilterText("  NEW ");
  EXPECT_EQ(rig.shown(), (std::vector<std::string>{"New York", "Newark"}));
  EXPECT_TRUE(rig.model->showsAddCard());

  rig.model->setFilterText("new york");
  EXPECT_TRUE(rig.model->exactMatch());
  EXPECT_FALSE(rig.model->showsAddCard());
  rig.model->submit();  // Return does nothing on a taught word
  EXPECT_FALSE(rig.model->editingWord());

  rig.model->setFilterText(" \t ");
  EXPECT_EQ(rig.shown().size(), 3u);
  EXPECT_FALSE(rig.model->showsAddCard());

  rig.model->setFilterText("xyz");
  EXPECT_TRUE(rig.shown().empty());
  EXPECT_FALSE(rig.model->entries().empty());  // words exist, none matches

  rig.model->setFilterText("Quinoa");
  rig.model->submit();
  EXPECT_EQ(rig.model->editingWord(), "Quinoa");
  EXPECT_TRUE(rig.model->filterText().empty());
  rig.model->endEnroll();
  EXPECT_FALSE(rig.model->editingWord());
  rig.pass(1s);
  EXPECT_TRUE(rig.store.queries.empty());  // the search of the typed word was cancelled by the enrolment
}

TEST(CorrectionsModel, SwitchingTheLanguageReloadsAndTheMenuListsCountsAndUnknownKeysLast) {
  ModelRig rig;
  rig.store.languages = {{"german", 5}, {"klingon", 2}, {"german", 9}};
  rig.open();
  rig.model->selectLanguage("German");
  rig.queue.runPending();
  ASSERT_EQ(rig.model->entries().size(), 1u);
  EXPECT_EQ(rig.model->entries()[0].spelling, "Zürich");
  EXPECT_EQ(rig.store.listed.back(), "German");

  const auto menu = rig.model->menuLanguages();
  ASSERT_EQ(menu.size(), LanguageCatalog::all().size() + 1);
  EXPECT_EQ(menu.back().first.english, "klingon");
  EXPECT_EQ(menu.back().second, 2);
  const auto german = std::find_if(menu.begin(), menu.end(), [](const auto& item) { return item.first.english == "German"; });
  ASSERT_NE(german, menu.end());
  EXPECT_EQ(german->second, 5);  // the first value of a repeated key
  EXPECT_EQ(CorrectionsModel::menuTitle(german->first, 5), german->first.code + "   " + german->first.endonym + "   ·  5");
  EXPECT_EQ(CorrectionsModel::menuTitle(german->first, 0), german->first.code + "   " + german->first.endonym);
}

TEST(CorrectionsModel, RenameChangesOnlyCaseAndSpacing) {
  ModelRig rig;
  rig.open();
  const std::string word = "New York";
  struct Row {
    const char* text;
    bool warns, allowed;
  };
  const Row rows[] = {
      {"new  york", false, true},   // two spaces: still the same word
      {"NewYork", false, true},
      {"New York", false, false},   // unchanged
      {"Newark", true, false},
      {"New-York", true, false},
      {"  ", false, false},
  };
  rig.model->beginRename(word);
  EXPECT_EQ(rig.model->renamingWord(), word);
  EXPECT_EQ(rig.model->renameText(), word);
  for (const Row& row : rows) {
    rig.model->setRenameText(row.text);
    EXPECT_EQ(rig.model->renameWarning(word), row.warns) << row.text;
    EXPECT_EQ(rig.model->canRename(word), row.allowed) << row.text;
  }
  rig.model->setRenameText("Newark");
  rig.model->commitRename(word);  // refused: the popover stays
  EXPECT_FALSE(rig.model->renaming());
  EXPECT_EQ(rig.model->renamingWord(), word);

  rig.model->setRenameText(" new york\t");
  rig.model->commitRename(word);
  EXPECT_TRUE(rig.model->renaming());
  EXPECT_FALSE(rig.model->canRename(word));  // one rename in flight
  rig.queue.runPending();
  EXPECT_EQ(rig.store.renamed, std::vector<std::string>{"English/New York->new york"});
  EXPECT_FALSE(rig.model->renaming());
  EXPECT_FALSE(rig.model->renamingWord());
}

TEST(CorrectionsModel, RemovingAWordReloadsTheList) {
  ModelRig rig;
  rig.open();
  rig.model->remove("Boston");
  rig.queue.runPending();
  EXPECT_EQ(rig.store.removed, std::vector<std::string>{"English/Boston"});
  EXPECT_EQ(rig.shown(), (std::vector<std::string>{"New York", "Newark"}));
}

TEST(CorrectionsModel, TheSearchRunsOnceForTheLastTextOfABurst) {
  ModelRig rig;
  rig.store.results = {{"wikipedia", "Quinoa", "A grain crop", ""}, {"crates.io", "", "", ""}};
  rig.open();
  for (const char* text : {"q", "qu", "qui", "quin", "quino"}) {
    rig.model->setFilterText(text);
    rig.queue.runPending();  // the search task starts its wait
    rig.pass(60ms);          // five letters in 0.3 s
  }
  rig.pass(349ms - 60ms);
  EXPECT_TRUE(rig.store.queries.empty());
  EXPECT_TRUE(rig.model->publicResults().empty());
  rig.pass(1ms);
  EXPECT_EQ(rig.store.queries, std::vector<std::string>{"quino"});
  EXPECT_EQ(rig.model->publicResults().size(), 2u);
  EXPECT_FALSE(rig.model->searching());
  EXPECT_EQ(rig.model->resultTitle(rig.model->publicResults()[1]), "quino");  // no title: the query

  rig.model->setFilterText("new york");  // a taught word: no search, results cleared at once
  EXPECT_TRUE(rig.model->publicResults().empty());
  rig.pass(1s);
  EXPECT_EQ(rig.store.queries.size(), 1u);

  rig.model->setFilterText("Quinoa");
  rig.queue.runPending();
  rig.pass(350ms);
  rig.model->addFromResult(rig.model->publicResults()[0]);
  rig.queue.runPending();
  EXPECT_EQ(rig.store.added, std::vector<std::string>{"English/Quinoa/wikipedia"});
  EXPECT_EQ(rig.model->editingWord(), "Quinoa");
  EXPECT_TRUE(rig.model->filterText().empty());
  EXPECT_TRUE(rig.model->publicResults().empty());
}

TEST(CorrectionsModel, TheEmptyStoreYieldsTheEmptyPage) {
  testing::FixtureStore store;  // holds nothing
  platform::NullAudioOutput output;
  platform::ManualClock clock;
  platform::MainQueue queue;
  auto model = CorrectionsModel::make({.store = store, .preferredLanguage = {}, .output = output, .clock = clock, .main = queue.executor()});
  model->appear();
  queue.runPending();
  EXPECT_EQ(model->selectedLanguage(), "English");
  EXPECT_TRUE(model->entries().empty());
  model->setFilterText("quinoa");
  queue.runPending();
  clock.advance(350ms);
  queue.runPending();
  EXPECT_EQ(model->searchesStarted(), 1);
  EXPECT_TRUE(model->publicResults().empty());
  EXPECT_TRUE(model->showsAddCard());  // only the personal row
}

TEST(CorrectionsModel, RowAndBadgeTexts) {
  EXPECT_EQ(CorrectionsModel::takesText({"a", 1, "", 0}), "1 take");
  EXPECT_EQ(CorrectionsModel::takesText({"a", 0, "", 0}), "0 takes");
  EXPECT_EQ(CorrectionsModel::takesText({"a", 4, "kiːnwɑː", 0}), "/kiːnwɑː/");
  EXPECT_EQ(CorrectionsModel::appliedTooltip(0), "0 corrections applied");
  EXPECT_EQ(CorrectionsModel::appliedTooltip(1), "1 correction applied");
  EXPECT_EQ(CorrectionsModel::providerBadge("wikipedia"), "WIK");
  EXPECT_EQ(CorrectionsModel::providerBadge("Wikipedia"), "WIK");
  EXPECT_EQ(CorrectionsModel::providerBadge("crates.io"), "CR");
  EXPECT_EQ(CorrectionsModel::providerBadge("ab"), "AB");
  EXPECT_EQ(CorrectionsModel::providerBadge("ärzte"), "ÄRZ");
}

}  // namespace
}  // namespace tamsel::app::corrections
