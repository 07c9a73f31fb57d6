// The vocabulary section's items as a table of page states, and the settings search over them.
#include "app/settings/settings_search.h"
#include "app/vocabulary/tests/vocabulary_fixture.h"

namespace tamsel::app::vocabulary {
namespace {

using testing::VocabularyPageTest;
using Ids = std::vector<std::string>;

Ids idsOf(const std::vector<SettingsItem>& items) {
  Ids ids;
  for (const auto& item : items) ids.push_back(item.id);
  return ids;
}

const SettingsItem& itemOf(const std::vector<SettingsItem>& items, std::string_view id) {
  const auto found = std::ranges::find(items, id, &SettingsItem::id);
  EXPECT_NE(found, items.end()) << id;
  return *found;
}

class VocabularyItemsTest : public VocabularyPageTest {
 protected:
  // A clone job whose batches wait until the test ends them.
  RivodArizoJob job{{.synthesize =
                         [this](std::vector<std::string> words, std::set<std::string>, VoiceClones::Proceed, VoiceClones::Progress)
                         -> platform::async::Async<std::expected<std::vector<std::string>, VoiceStoreError>> {
                       started.push_back(words);
                       co_await platform::async::withCheckedContinuation<void>(
                           [this](platform::async::CheckedContinuation<void> batch) { pending.emplace(batch); });
                       co_return words;
                     },
                     .clock = clock,
                     .main = queue.executor(),
                     .log = {}}};
  std::vector<std::vector<std::string>> started;
  std::optional<platform::async::CheckedContinuation<void>> pending;

  ~VocabularyItemsTest() override {
    if (pending) pending->resume();
    queue.runPending();
  }
};

TEST_F(VocabularyItemsTest, TheItemsFollowThePageState) {
  struct Case {
    const char* name;
    bool modelOn, sample, twoWithoutAudio, recordedWord, removed, running;
    Ids ids;
  };
  const Ids start = {"vocabulary.use", "vocabulary.reuse", "vocabulary.add"};
  const auto with = [&start](Ids more) {
    Ids ids = start;
    ids.insert(ids.end(), more.begin(), more.end());
    ids.push_back("vocabulary.help");
    return ids;
  };
  const Case cases[] = {
      {"fresh", false, false, false, false, false, false, with({})},
      {"model off, two without audio", false, false, true, false, false, false,
       with({"vocabulary.sample", "vocabulary.word.one", "vocabulary.word.two", "vocabulary.remove-all"})},
      {"model on, sample, idle", true, true, true, false, false, false,
       with({"vocabulary.clone-all", "vocabulary.sample", "vocabulary.word.one", "vocabulary.word.two",
             "vocabulary.remove-all"})},
      {"model on, sample, running", true, true, true, false, false, true,
       with({"vocabulary.sample", "vocabulary.cloning", "vocabulary.word.one", "vocabulary.word.two",
             "vocabulary.remove-all"})},
      {"model on, no sample, all voiced", true, false, false, true, false, false,
       with({"vocabulary.word.mine", "vocabulary.remove-all"})},
      {"model on, sample, all voiced, removed", true, true, false, true, true, false,
       with({"vocabulary.sample", "vocabulary.word.mine", "vocabulary.removed", "vocabulary.remove-all"})},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    for (const auto& word : document.allSpellings()) document.remove({word});
    document.deletePermanently([&] {
      Ids all;
      for (const auto& removed : document.removedWords()) all.push_back(removed.entry.spelling);
      return all;
    }());
    std::filesystem::remove_all(folder.path() / "voice");
    (void)suite->set(test.modelOn, VoiceClones::enabledKey);
    if (test.sample) giveSample();
    if (test.twoWithoutAudio) (void)document.add({"one", "two"});
    if (test.recordedWord) {
      (void)document.add({"mine"});
      giveTake("mine", Source::recorded);
    }
    if (test.removed) {
      (void)document.add({"gone"});
      document.remove({"gone"});
    }
    VocabularyModel model(environment(&job));
    model.reload();
    if (test.running) {
      model.cloneAll();
      queue.runPending();
      ASSERT_EQ(job.phase(), RivodArizoJob::Phase::running);
    }
    const auto items = model.items();
    EXPECT_EQ(idsOf(items), test.ids);
    if (test.running) {
      EXPECT_EQ(started.back(), (Ids{"one", "two"}));
      pending->resume();
      pending.reset();
      queue.runPending();
    }
  }
}

TEST_F(VocabularyItemsTest, ItemsCarryTheirTitlesGroupActionsAndSearchWords) {
  (void)suite->set(true, VoiceClones::enabledKey);
  giveSample();
  ASSERT_EQ(document.add({"Kubernetes", "Dvořák", "Tamsel", "node.js", "beta"}).size(), 5u);
  for (const char* gone : {"node.js", "Tamsel", "beta"}) document.remove({gone});
  VocabularyModel model(environment(&job));
  model.reload();
  auto items = model.items();

  EXPECT_EQ(itemOf(items, "vocabulary.clone-all").title, "2 without audio");
  const auto& word = itemOf(items, "vocabulary.word.Dvořák");
  ASSERT_TRUE(word.group);
  EXPECT_EQ(word.group->id, "vocabulary.words");
  EXPECT_EQ(word.group->detail, "2 words");
  EXPECT_EQ(word.group->preview, 3);
  EXPECT_TRUE(word.group->help);
  EXPECT_FALSE(itemOf(items, "vocabulary.add").group);
  const auto& removed = itemOf(items, "vocabulary.removed");
  EXPECT_EQ(removed.detail, "3 removed");
  EXPECT_EQ(removed.keywords, (Ids{"beta", "Tamsel", "node.js", "restore", "deleted", "trash"}));
  EXPECT_TRUE(itemOf(items, "vocabulary.help").searchOnly);

  word.primary();
  EXPECT_EQ(model.sheet(), PageSheet::word("Dvořák"));
  itemOf(items, "vocabulary.use").primary();
  EXPECT_TRUE(model.enabled());
  EXPECT_TRUE(suite->boolForKey(VocabularyModel::enabledKey));
  itemOf(items, "vocabulary.clone-all").primary();
  queue.runPending();
  EXPECT_EQ(started.back(), (Ids{"Kubernetes", "Dvořák"}));

  // The settings search finds the voice sample by "voice clone", a word by its spelling (accents
  // folded) and a removed word through the removed-words item.
  items = model.items();
  const auto voiceClone = SettingsSearch::scores("voice clone", items);
  EXPECT_TRUE(voiceClone.contains("vocabulary.sample"));
  EXPECT_TRUE(SettingsSearch::scores("dvorak", items).contains("vocabulary.word.Dvořák"));
  EXPECT_TRUE(SettingsSearch::scores("tamsel", items).contains("vocabulary.removed"));

  // One word is "1 word".
  document.remove({"Kubernetes"});
  model.reload();
  EXPECT_EQ(itemOf(model.items(), "vocabulary.word.Dvořák").group->detail, "1 word");
}

}  // namespace
}  // namespace tamsel::app::vocabulary
