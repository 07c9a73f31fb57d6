// Words of the older layout ("word.json" with a state, "recorded.wav" and "synthetic.wav") read
// through the store: moved into takes once, with the failed save putting the files back.
#include <gtest/gtest.h>

#include "app/vocabulary/voice/tests/file_size_limit.h"
#include "app/vocabulary/voice/vocabulary_voice.h"
#include "engine/audio/wav_file.h"
#include "platform/base/file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::vocabulary {
namespace {

namespace fs = std::filesystem;

class LegacyMigrationTest : public ::testing::Test {
 protected:
  // A word folder of the older layout with the given files (16 kHz unless `rate` says otherwise).
  fs::path legacyWord(const std::string& meta, bool recorded, bool synthetic, int syntheticRate = 16000) {
    const fs::path folder = store_.dir("Kafka");
    fs::create_directories(folder);
    EXPECT_TRUE(platform::writeFileAtomically(folder / "word.json", meta));
    std::vector<float> take(4000, 0.02f);
    if (recorded) {
      EXPECT_TRUE(VocabularyVoice::writeWAV(take, folder / "recorded.wav"));
    }
    if (synthetic) {
      std::string bytes = VocabularyVoice::wavBytes(take);
      for (int i = 0; i < 4; ++i) {
        bytes[24 + i] = static_cast<char>((syntheticRate >> (8 * i)) & 0xFF);
        bytes[28 + i] = static_cast<char>(((syntheticRate * 2) >> (8 * i)) & 0xFF);
      }
      EXPECT_TRUE(platform::writeFileAtomically(folder / "synthetic.wav", bytes));
    }
    return folder;
  }

  platform::testing::TempFolder folder_{"legacy-migration"};
  std::vector<std::string> lines_;
  VocabularyVoice store_{{.root = folder_.path(),
                          .log = [this](const std::string& line) { lines_.push_back(line); },
                          .keepWordsInLog = true}};
};

TEST_F(LegacyMigrationTest, ARecordingAndACloneBecomeCurrentAndLastTakes) {
  const fs::path folder = legacyWord(
      R"({"spelling": "Kafka", "state": "reviewed", "synthesis": 6, "heard": "kafka", "sampleHash": "0123456789abcdef"})", true, true);
  const auto record = store_.voice("Kafka");
  ASSERT_TRUE(record);
  EXPECT_EQ(lines_.back(), "VOCAB-VOICE: migrated Kafka to takes (current recorded)");
  ASSERT_TRUE(record->current && record->last);
  EXPECT_EQ(record->current->file, "take-legacy-recorded.wav");
  EXPECT_EQ(record->current->end, 4000);
  EXPECT_FALSE(record->current->heard);
  EXPECT_EQ(record->last->id, "legacy-clone");
  EXPECT_EQ(record->last->heard, "kafka");
  EXPECT_EQ(record->last->synthesis, 6);
  EXPECT_TRUE(record->reviewed);
  EXPECT_FALSE(record->flag);
  EXPECT_FALSE(fs::exists(folder / "recorded.wav"));
  const auto clip = engine::loadWAV(folder / "clip.wav");  // the whole recording, normalised
  ASSERT_TRUE(clip);
  ASSERT_EQ(clip->samples.size(), 4000u);
  EXPECT_NEAR(clip->samples[0], 0.1f, 1e-3f);

  lines_.clear();
  EXPECT_EQ(store_.voice("Kafka"), record);  // now read as it is
  EXPECT_TRUE(lines_.empty());
}

TEST_F(LegacyMigrationTest, AnOlderCloneAloneIsFlaggedAndAWrongRateStaysBehind) {
  legacyWord(R"({"spelling": "Kafka", "state": "new", "synthesis": 4})", false, true);
  auto record = store_.voice("Kafka");
  ASSERT_TRUE(record && record->current);
  EXPECT_EQ(record->current->source, WordTake::Source::clone);
  EXPECT_FALSE(record->last);
  EXPECT_FALSE(record->reviewed);
  EXPECT_EQ(record->flag, "Made by an older voice clone that read the voice sample's sentences, not the word.");
  EXPECT_EQ(stateOf(record), WordVoiceState::needsReview);

  fs::remove_all(store_.dir("Kafka"));
  const fs::path folder = legacyWord(R"({"spelling": "Kafka", "state": "new"})", false, true, 24000);
  record = store_.voice("Kafka");
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->current);
  EXPECT_TRUE(fs::exists(folder / "synthetic.wav"));
  EXPECT_EQ(lines_.back(), "VOCAB-VOICE: migrated Kafka to takes (current none)");
}

TEST_F(LegacyMigrationTest, AFailedSaveGivesTheFilesTheirOldNamesBack) {
  const fs::path folder = legacyWord(R"({"spelling": "Kafka", "state": "reviewed"})", true, true);
  const auto record = testing::withTinyFileLimit([&] { return store_.voice("Kafka"); });  // the record cannot be written

  ASSERT_TRUE(record && record->current);  // this read still gets the word
  EXPECT_TRUE(lines_.back().starts_with("VOCAB-VOICE: cannot migrate Kafka: ")) << lines_.back();
  EXPECT_TRUE(fs::exists(folder / "recorded.wav"));
  EXPECT_TRUE(fs::exists(folder / "synthetic.wav"));
  EXPECT_FALSE(fs::exists(folder / "take-legacy-recorded.wav"));
  // The next read migrates it after all.
  ASSERT_TRUE(store_.voice("Kafka"));
  EXPECT_EQ(lines_.back(), "VOCAB-VOICE: migrated Kafka to takes (current recorded)");
}

}  // namespace
}  // namespace tamsel::app::vocabulary
