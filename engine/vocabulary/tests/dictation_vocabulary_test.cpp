// The engine adapter's vocabulary edits over a temporary container: add, remove, restore, the
// removed-words list, the order of the words, the typed field's parsing and the same-second re-add.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "engine/vocabulary/dictation_vocabulary.h"
#include "engine/vocabulary/vocabulary_file_lock.h"
#include "engine/vocabulary/word_voice_folder.h"
#include "platform/base/file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::vocabulary {
namespace {

class DictationVocabularyTest : public ::testing::Test {
 protected:
  DictationVocabularyTest()
      : vocabulary_({.container = folder_.path(),
                     .voiceRoot = folder_.path() / "Voice",
                     .log = [this](const std::string& line) { lines_.push_back(line); },
                     .now = [this] { return now_; },
                     .keepWordsInLog = true}) {}

  PersonalVocabulary document() const { return *PersonalVocabulary::load(*vocabulary_.fileURL()); }

  platform::testing::TempFolder folder_{"dictation-vocabulary"};
  Date now_ = *parseDate("2025-03-14T09:00:00Z");
  std::vector<std::string> lines_;
  DictationVocabulary vocabulary_;
};

TEST_F(DictationVocabularyTest, AddsNewWordsOnceAndListsNewestFirst) {
  EXPECT_TRUE(vocabulary_.allSpellings().empty());  // no file yet
  EXPECT_EQ(vocabulary_.add({"Kafka", "kafka", "Rust"}), (std::vector<std::string>{"Kafka", "Rust"}));
  EXPECT_EQ(lines_.back(), "VOCAB: saved 2 entries to " + vocabulary_.fileURL()->string());
  now_ += std::chrono::seconds(10);
  EXPECT_TRUE(vocabulary_.add({"KAFKA"}).empty());  // nothing new: no write
  EXPECT_EQ(lines_.size(), 1u);
  EXPECT_EQ(vocabulary_.add({"Zig"}), std::vector<std::string>{"Zig"});
  EXPECT_EQ(vocabulary_.allSpellings(), (std::vector<std::string>{"Zig", "Kafka", "Rust"}));
  EXPECT_EQ(document().entries[0].source, PersonalVocabulary::Source::manual);
}

TEST_F(DictationVocabularyTest, RemoveRestoreAndDeletePermanently) {
  vocabulary_.add({"Kafka", "Rust", "Zig"});
  now_ += std::chrono::seconds(60);
  vocabulary_.remove({"kafka", "Rust"});
  EXPECT_EQ(lines_.back(), "VOCAB: removed 2 words to Removed: kafka, Rust");
  EXPECT_EQ(vocabulary_.allSpellings(), std::vector<std::string>{"Zig"});
  ASSERT_TRUE(document().removed);
  EXPECT_EQ(document().removed->size(), 2u);
  now_ += std::chrono::seconds(60);
  vocabulary_.remove({"Zig"});
  auto removed = vocabulary_.removedWords();
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(removed[0].entry.spelling, "Zig");  // newest removal first
  EXPECT_EQ(removed[0].removedAt, now_);

  now_ += std::chrono::seconds(60);
  vocabulary_.restore({"KAFKA"});
  EXPECT_TRUE(lines_.back().starts_with("VOCAB: restored ")) << lines_.back();
  EXPECT_EQ(vocabulary_.allSpellings(), std::vector<std::string>{"Kafka"});
  EXPECT_EQ(document().entries[0].added, now_);  // the kept entry, dated afresh
  EXPECT_EQ(vocabulary_.removedWords().size(), 2u);

  const auto rustVoice = wordVoiceFolder(folder_.path() / "Voice", "Rust");
  const auto zigVoice = wordVoiceFolder(folder_.path() / "Voice", "Zig");
  for (const auto& voice : {rustVoice, zigVoice}) {
    std::filesystem::create_directories(voice);
    ASSERT_TRUE(platform::writeFileAtomically(voice / "clip.wav", "RIFF"));
  }
  vocabulary_.deletePermanently({"rust"});
  EXPECT_FALSE(std::filesystem::exists(rustVoice));  // the word's takes went with it
  EXPECT_TRUE(std::filesystem::exists(zigVoice / "clip.wav"));
  EXPECT_TRUE(lines_.back().starts_with("VOCAB: deleted permanently ")) << lines_.back();
  ASSERT_EQ(vocabulary_.removedWords().size(), 1u);
  EXPECT_EQ(vocabulary_.removedWords()[0].entry.spelling, "Zig");
}

TEST_F(DictationVocabularyTest, AWordBackWithinItsRemovalSecondIsDatedAfterTheTombstone) {
  vocabulary_.add({"Kafka", "Rust"});
  vocabulary_.remove({"Kafka", "Rust"});
  vocabulary_.add({"Kafka"});
  vocabulary_.restore({"Rust"});
  const auto entries = document().entries;
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) EXPECT_EQ(entry.added, now_ + std::chrono::seconds(1)) << entry.spelling;
  EXPECT_FALSE(document().removed);
  EXPECT_TRUE(vocabulary_.removedWords().empty());  // the re-added word left the removed list
}

TEST_F(DictationVocabularyTest, FrequenciesSumEveryDevice) {
  EXPECT_TRUE(vocabulary_.frequencies().empty());  // no document
  vocabulary_.add({"Kafka", "Rust"});
  PersonalVocabulary counted = document();
  counted.entries[0].dictated = std::map<std::string, std::int64_t>{{"a", 2}, {"b", 3}};
  ASSERT_TRUE(counted.save(*vocabulary_.fileURL()));
  EXPECT_EQ(vocabulary_.frequencies(), (std::map<std::string, std::int64_t>{{"Kafka", 5}, {"Rust", 0}}));
}

// The folder name is the digest of the lower-cased spelling, as sha256sum gives it.
TEST(WordVoiceFolder, CaseSharesAFolderAndNothingElseDoes) {
  const std::filesystem::path root = "/voice";
  EXPECT_EQ(wordVoiceFolder(root, "NASA"), root / "words" / "724f92f8cb384087");
  EXPECT_EQ(wordVoiceFolder(root, "nasa"), wordVoiceFolder(root, "NASA"));
  EXPECT_NE(wordVoiceFolder(root, "NASA "), wordVoiceFolder(root, "NASA"));
  EXPECT_EQ(wordVoiceFolder(root, "ÄRGER"), root / "words" / "55fb019d0ed8ebe9");  // full Unicode lower case
}

TEST_F(DictationVocabularyTest, AnUnreadableFileCountsAsEmpty) {
  std::filesystem::create_directories(vocabulary_.fileURL()->parent_path());
  ASSERT_TRUE(platform::writeFileAtomically(*vocabulary_.fileURL(), "not json"));
  EXPECT_TRUE(vocabulary_.allSpellings().empty());
  EXPECT_EQ(vocabulary_.add({"Kafka"}), std::vector<std::string>{"Kafka"});
  EXPECT_EQ(vocabulary_.allSpellings(), std::vector<std::string>{"Kafka"});

  DictationVocabulary none({.container = std::nullopt, .voiceRoot = {}, .log = [](const std::string&) {}, .now = [] { return Date{}; }});
  EXPECT_TRUE(none.add({"x"}).empty());
  EXPECT_TRUE(none.allSpellings().empty());
}

TEST_F(DictationVocabularyTest, TheFileLockHoldsOtherProcessesOff) {
  const std::string lockFile = vocabulary_.fileURL()->string() + ".lock";
  std::filesystem::create_directories(vocabulary_.fileURL()->parent_path());
  auto tryLock = [&] {
    // A descriptor of its own, as another process has.
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return taken;
  };
  {
    VocabularyFileLock held(*vocabulary_.fileURL());
    EXPECT_FALSE(tryLock());
  }
  EXPECT_TRUE(tryLock());
  EXPECT_EQ(vocabulary_.add({"Kafka"}), std::vector<std::string>{"Kafka"});  // the edit released it again
  EXPECT_TRUE(tryLock());
}

TEST_F(DictationVocabularyTest, ListenersHearEachChangingEditAfterTheLockIsReleased) {
  const std::string lockFile = vocabulary_.fileURL()->string() + ".lock";
  std::vector<std::string> heard;
  const auto token = vocabulary_.addChangeListener([&] {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    const auto words = vocabulary_.allSpellings();
    heard.push_back((free ? "free " : "held ") + std::to_string(words.size()));
  });
  vocabulary_.add({"Kafka", "Rust"});
  vocabulary_.add({"kafka"});  // nothing new: nothing told
  now_ += std::chrono::seconds(60);
  vocabulary_.remove({"Rust"});
  now_ += std::chrono::seconds(60);
  vocabulary_.restore({"Rust"});
  vocabulary_.restore({"Zig"});  // never removed: nothing told
  vocabulary_.remove({"Rust"});
  vocabulary_.deletePermanently({"Rust"});
  EXPECT_EQ(heard, (std::vector<std::string>{"free 2", "free 1", "free 2", "free 1", "free 1"}));
  vocabulary_.removeChangeListener(token);
  vocabulary_.add({"Zig"});
  EXPECT_EQ(heard.size(), 5u);
}

TEST(DictationVocabularyParse, SplitsAtSeparatorsAndLineBreaks) {
  EXPECT_EQ(DictationVocabulary::parse(" Kafka, Rust;;\nNew York\u2028 Zig \r\n,\t ,"),
            (std::vector<std::string>{"Kafka", "Rust", "New York", "Zig"}));
  EXPECT_TRUE(DictationVocabulary::parse("").empty());
  EXPECT_EQ(DictationVocabulary::parse("\u00a0Caf\u00e9\u3000"), std::vector<std::string>{"Caf\u00e9"});
}

}  // namespace
}  // namespace tamsel::engine::vocabulary
