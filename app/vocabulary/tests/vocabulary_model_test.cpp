// The vocabulary page model over a temporary container and voice root: what reload reads, the two
// switches in the app-group suite and the synced settings, each word's audio state, and the rows'
// actions through the vocabulary document.
#include "app/vocabulary/tests/vocabulary_fixture.h"

namespace tamsel::app::vocabulary {
namespace {

using testing::VocabularyPageTest;
namespace fs = std::filesystem;

TEST_F(VocabularyPageTest, ReloadReadsWordsVoicesClampedClipsRemovedWordsAndTheSample) {
  VocabularyModel model(environment());
  EXPECT_TRUE(model.words().empty());  // nothing is read before the first reload
  for (const char* word : {"alpha", "beta", "gamma", "delta"}) ASSERT_EQ(document.add({word}).size(), 1u);
  giveTake("alpha", Source::recorded, std::nullopt, false, 8000, 12000, 10000);  // selection past the end
  giveTake("beta", Source::recorded, std::nullopt, false, 600, 200);               // end before start
  // gamma: a current take and a previous one, whose file goes at the reload.
  giveTake("gamma", Source::recorded);
  auto gamma = *voice.voice("gamma");
  const WordTake previous{.id = "old", .file = WordTake::fileName("old"), .end = 100};
  ASSERT_TRUE(VocabularyVoice::writeWAV(testing::ramp(100), voice.dir("gamma") / previous.file));
  gamma.last = previous;
  ASSERT_TRUE(voice.save(gamma));
  // delta: a record that is neither current nor older.
  fs::create_directories(voice.dir("delta"));
  std::ofstream(voice.dir("delta") / "word.json") << "{\"schema\": \"two\"}";
  document.remove({"delta"});
  giveSample();

  int changes = 0;
  model.addListener([&] { ++changes; });
  model.reload();
  EXPECT_EQ(model.words(), (std::vector<std::string>{"gamma", "beta", "alpha"}));  // newest added first
  EXPECT_EQ(model.clips().at("alpha").size(), 2000u);
  EXPECT_NEAR(model.clips().at("alpha").front(), testing::ramp(10000)[8000], 1.0 / 32767);  // 16-bit file
  EXPECT_TRUE(model.clips().at("beta").empty());
  EXPECT_EQ(model.clips().at("gamma").size(), 8000u);
  EXPECT_FALSE(model.voices().at("gamma").last);
  EXPECT_FALSE(voice.voice("gamma")->last);
  EXPECT_FALSE(fs::exists(voice.dir("gamma") / previous.file));
  ASSERT_EQ(model.removed().size(), 1u);
  EXPECT_EQ(model.removed()[0].entry.spelling, "delta");
  EXPECT_EQ(model.sample().size(), 16000u);
  EXPECT_GT(changes, 0);

  // A second reload of the same files changes nothing but `removed`, which always notifies.
  changes = 0;
  model.reload();
  EXPECT_EQ(changes, 1);
}

TEST_F(VocabularyPageTest, SwitchesReadTheirDefaultsAndEveryAssignmentIsStored) {
  {
    VocabularyModel fresh(environment());
    EXPECT_FALSE(fresh.enabled());
    EXPECT_TRUE(fresh.reuseComputation());
    EXPECT_FALSE(fresh.modelEnabled());
  }
  (void)suite->set(std::string("yes"), VocabularyModel::enabledKey);  // not a number: the default
  (void)suite->set(std::int64_t{0}, VocabularyModel::reuseKey);
  VocabularyModel model(environment());
  EXPECT_FALSE(model.enabled());
  EXPECT_FALSE(model.reuseComputation());

  model.setEnabled(false);  // the same value is still written and published
  EXPECT_EQ(suite->objectForKey(VocabularyModel::enabledKey), platform::DefaultsValue(false));
  const auto entry = SyncedSettings::storeValue(SyncedSettings::Key::personalVocabulary, *store);
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, platform::DefaultsValue(false));

  model.setReuseComputation(true);
  EXPECT_TRUE(suite->boolForKey(VocabularyModel::reuseKey));
  EXPECT_EQ(store->entries.size(), 1u);  // the computation switch is not synchronised

  // Without a suite: the defaults above, nothing stored, still published.
  auto offline = environment();
  offline.appGroup = nullptr;
  VocabularyModel alone(offline);
  EXPECT_FALSE(alone.enabled());
  EXPECT_TRUE(alone.reuseComputation());
  alone.setEnabled(true);
  EXPECT_TRUE(alone.enabled());
}

TEST_F(VocabularyPageTest, WordStatesAndTheWordsWithoutVoice) {
  ASSERT_EQ(document.add({"plain", "mine", "old-clone", "v4", "fresh", "kept"}).size(), 6u);
  giveTake("mine", Source::recorded);
  giveTake("old-clone", Source::clone);
  giveTake("v4", Source::clone, 4);
  giveTake("fresh", Source::clone, 5);
  giveTake("kept", Source::clone, 6, true);
  VocabularyModel model(environment());
  model.reload();
  const std::pair<const char*, WordVoiceState> expected[] = {
      {"plain", WordVoiceState::none},          {"mine", WordVoiceState::recorded},
      {"old-clone", WordVoiceState::needsReview}, {"v4", WordVoiceState::needsReview},
      {"fresh", WordVoiceState::generated},     {"kept", WordVoiceState::clone}};
  for (const auto& [word, state] : expected) EXPECT_EQ(model.state(word), state) << word;
  EXPECT_EQ(model.wordsWithoutVoice(), (std::vector<std::string>{"plain", "old-clone", "v4"}));
}

TEST_F(VocabularyPageTest, AddRemoveRestoreAndDeleteGoThroughTheDocument) {
  VocabularyModel model(environment());
  model.setNewWord(" ,; \n ");
  model.addWords();
  EXPECT_EQ(model.newWord(), " ,; \n ");  // nothing parses: the field keeps its text
  EXPECT_TRUE(document.allSpellings().empty());

  model.setNewWord("alpha, beta;\ngamma");
  model.addWords();
  EXPECT_EQ(model.newWord(), "");
  EXPECT_EQ(model.words().size(), 3u);
  EXPECT_EQ(document.allSpellings(), model.words());

  model.confirmRemoval();  // nothing pending: nothing happens
  EXPECT_EQ(model.words().size(), 3u);
  model.setRemoving("beta");
  model.confirmRemoval();
  EXPECT_FALSE(model.removing());
  EXPECT_EQ(std::ranges::count(model.words(), "beta"), 0);
  model.removeWords({"alpha"});
  ASSERT_EQ(model.removed().size(), 2u);
  EXPECT_EQ(model.removed()[0].entry.spelling, "alpha");  // newest removal first

  model.restore({"beta"});
  EXPECT_EQ(std::ranges::count(model.words(), "beta"), 1);
  model.deletePermanently({"alpha"});
  EXPECT_TRUE(model.removed().empty());
  EXPECT_TRUE(document.removedWords().empty());
  EXPECT_EQ(document.allSpellings(), model.words());
}

TEST_F(VocabularyPageTest, RecordingASampleOpensItsSheetAndDownloadsTheModelOnce) {
  VocabularyModel model(environment());
  std::vector<std::string> sheets;
  model.addListener([&] {
    if (model.sheet()) sheets.push_back(model.sheet()->id());
  });
  model.recordSample();
  queue.runPending();
  EXPECT_EQ(model.sheet(), PageSheet::sample());
  EXPECT_TRUE(model.downloading());
  model.recordSample();  // while downloading: only the sheet, which notifies again
  queue.runPending();
  EXPECT_EQ(downloads, 1);
  finishDownload(false);
  EXPECT_FALSE(model.downloading());
  EXPECT_FALSE(model.modelEnabled());

  model.recordSample();
  queue.runPending();
  EXPECT_EQ(downloads, 2);
  finishDownload(true);
  EXPECT_FALSE(model.downloading());
  EXPECT_TRUE(model.modelEnabled());
  model.recordSample();  // the model is on: no download
  queue.runPending();
  EXPECT_EQ(downloads, 2);
  EXPECT_GE(std::ranges::count(sheets, "sample"), 4);
}

}  // namespace
}  // namespace tamsel::app::vocabulary
