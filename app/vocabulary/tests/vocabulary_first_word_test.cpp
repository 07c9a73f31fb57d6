// The first word turns the vocabulary's use on, from whichever path adds it, and the settings page's
// switch follows; later words, a switch the user turned off, and an empty list refilled by a
// restore are as the rule says.
#include "app/vocabulary/tests/vocabulary_fixture.h"
#include "app/vocabulary/vocabulary_first_word.h"

namespace tamsel::app::vocabulary {
namespace {

using testing::VocabularyPageTest;

struct VocabularyFirstWordTest : VocabularyPageTest {
  std::vector<std::string> lines;
  VocabularyFirstWord firstWord{{.vocabulary = document,
                                 .appGroup = suite,
                                 .published = [this] { synced->published(SyncedSettings::Key::personalVocabulary); },
                                 .log = [this](const std::string& line) { lines.push_back(line); }}};
  bool used() const { return suite->boolForKey(VocabularyModel::enabledKey); }
};

TEST_F(VocabularyFirstWordTest, TheFirstWordTurnsTheUseOnAndThePagesSwitchFollows) {
  VocabularyModel page(environment());
  page.reload();
  ASSERT_FALSE(page.enabled());
  page.setNewWord("Tamsel");
  page.addWords();  // as the add row does
  EXPECT_TRUE(used());
  EXPECT_TRUE(page.enabled()) << "the row's switch shows it at once";
  const auto entry = SyncedSettings::storeValue(SyncedSettings::Key::personalVocabulary, *store);
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, platform::DefaultsValue(true)) << "the other devices follow";
  EXPECT_EQ(lines, (std::vector<std::string>{"VOCAB: the first word was added; dictation uses the vocabulary now"}));

  // Turned off by the user: more words leave it off.
  page.setEnabled(false);
  ASSERT_EQ(document.add({"Vesk"}).size(), 1u);
  EXPECT_FALSE(used());
  EXPECT_FALSE(page.enabled());

  // Emptied, then a word again (here a restore): that is a first word once more.
  document.remove({"Tamsel", "Vesk"});
  EXPECT_FALSE(used());
  document.restore({"Vesk"});
  EXPECT_TRUE(used());
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(VocabularyFirstWordTest, AWordAddedWithoutTheSettingsWindowTurnsItOnToo) {
  ASSERT_EQ(document.add({"gnocchi"}).size(), 1u);  // quick add and the command write the same store
  EXPECT_TRUE(used());
  VocabularyModel page(environment());
  EXPECT_TRUE(page.enabled()) << "a page opened later reads it";
}

}  // namespace
}  // namespace tamsel::app::vocabulary
