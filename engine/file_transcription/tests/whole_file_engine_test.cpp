// The whole-file engine on tiny packs: the loaded pair is kept for the same folders however they are
// written and reloaded for others, and a whole array resumed from a checkpoint gives the uninterrupted
// run's result.
#include <gtest/gtest.h>

#include <random>

#include "engine/file_transcription/testing/tiny_models.h"
#include "engine/file_transcription/whole_file_engine.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::FileTranscription {
namespace {

ModelSource folderSource(const std::filesystem::path& dir) { return {dir, std::nullopt, std::nullopt, std::nullopt}; }

class WholeFileEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("whole-file");
    testing::writeTranscriberPack(folder_->path() / "asr");
    testing::writeAlignerPack(folder_->path() / "aligner");
    testing::writeAlignerPack(folder_->path() / "aligner-2", 2);
  }
  static void TearDownTestSuite() { delete folder_; }
  static inline platform::testing::TempFolder* folder_ = nullptr;
  const std::filesystem::path asr = folder_->path() / "asr", aligner = folder_->path() / "aligner";
  platform::ManualClock clock;
};

TEST_F(WholeFileEngineTest, KeepsOnePairPerFolders) {
  Engine engine(clock);
  const auto first = engine.windowed(folderSource(asr), folderSource(aligner));
  ASSERT_TRUE(first) << first.error().description();
  const auto same = engine.windowed(folderSource(asr / "." / ""), folderSource(folder_->path() / "." / "aligner"));
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *first);

  const auto other = engine.windowed(folderSource(asr), folderSource(folder_->path() / "aligner-2"));
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);
  EXPECT_NE(&(*other)->transcriber(), &(*first)->transcriber());  // both models are read again
  EXPECT_NE((*other)->models()[1].weightsSHA256, (*first)->models()[1].weightsSHA256);

  engine.unload();
  const auto reloaded = engine.windowed(folderSource(asr), folderSource(folder_->path() / "aligner-2"));
  ASSERT_TRUE(reloaded);
  EXPECT_NE(*reloaded, *other);

  // A failed load leaves nothing loaded.
  EXPECT_FALSE(engine.windowed(folderSource(asr), folderSource(folder_->path() / "none")));
  const auto afterFailure = engine.windowed(folderSource(asr), folderSource(folder_->path() / "aligner-2"));
  ASSERT_TRUE(afterFailure);
  EXPECT_NE(*afterFailure, *reloaded);
}

TEST_F(WholeFileEngineTest, TranscribesAWholeArrayAndResumes) {
  Engine engine(clock);
  const auto windowed = engine.windowed(folderSource(asr), folderSource(aligner));
  ASSERT_TRUE(windowed) << windowed.error().description();
  const auto keep = [](const Committed&) -> std::expected<void, FileTranscriptionError> { return {}; };

  const auto empty = transcribe({}, "empty", **windowed, std::nullopt, {}, keep, clock);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().as<FileTranscriptionError::windowing>()->error.is<ASRWindowingError::emptyAudio>());

  std::mt19937 draw(5);
  std::uniform_real_distribution<float> level(-0.3f, 0.3f);
  std::vector<float> samples(16000 * 50);
  for (float& x : samples) x = level(draw);
  std::vector<Committed> delivered;
  const auto whole = transcribe(samples, "file", **windowed, std::nullopt, {},
                                [&](const Committed& c) -> std::expected<void, FileTranscriptionError> {
                                  delivered.push_back(c);
                                  return {};
                                }, clock);
  ASSERT_TRUE(whole) << whole.error().description();
  ASSERT_GE(delivered.size(), 2u);

  // The action stops the run after the first window; its checkpoint resumes the rest.
  std::optional<ASRTranscriptionCheckpoint> stored;
  const auto stopped = transcribe(samples, "file", **windowed, std::nullopt, {},
                                  [&](const Committed& c) -> std::expected<void, FileTranscriptionError> {
                                    stored = c.checkpoint;
                                    return std::unexpected(FileTranscriptionError::caller{"disk full"});
                                  }, clock);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().description(), "disk full");
  ASSERT_TRUE(stored);
  auto resumed = transcribe(samples, "file", **windowed, stored, {}, keep, clock);
  ASSERT_TRUE(resumed) << resumed.error().description();
  EXPECT_EQ(resumed->resumedAtWindow, 1);
  resumed->resumedAtWindow = 0;
  EXPECT_EQ(*resumed, *whole);
}

}  // namespace
}  // namespace tamsel::engine::FileTranscription
