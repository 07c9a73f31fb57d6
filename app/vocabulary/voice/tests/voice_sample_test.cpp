// The voice sample: cleaning an espeak-ng word padded with silence and noise by sox, the stored files
// and their log line, the sample's identity and the launch migration of a sample without a record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/vocabulary/voice/vocabulary_voice.h"
#include "engine/audio/wav_file.h"
#include "platform/base/file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::vocabulary {
namespace {

namespace fs = std::filesystem;

double rms(std::span<const float> samples) {
  double squares = 0;
  for (float x : samples) squares += double(x) * x;
  return samples.empty() ? 0 : std::sqrt(squares / samples.size());
}

class VoiceSampleTest : public ::testing::Test {
 protected:
  platform::testing::TempFolder folder_{"voice-sample"};
  std::vector<std::string> lines_;
  VocabularyVoice store_{{.root = folder_.path() / "voice", .log = [this](const std::string& line) { lines_.push_back(line); }}};
  Date now_ = *engine::vocabulary::parseDate("2025-03-14T09:00:00Z");
};

TEST_F(VoiceSampleTest, CleaningTrimsAnEspeakWordToItsSpeechWithMargins) {
  const fs::path word = folder_.path() / "word.wav", padded = folder_.path() / "padded.wav", noise = folder_.path() / "noise.wav",
                 mixed = folder_.path() / "mixed.wav";
  const std::string d = "'" + folder_.path().string() + "'";
  ASSERT_EQ(std::system(("espeak-ng -v en-us -w " + d + "/word.wav calendar && sox " + d + "/word.wav -r 16000 -c 1 -b 16 " +
                         d + "/padded.wav pad 1 1 && sox -n -r 16000 -c 1 -b 16 " + d + "/noise.wav synth 3.5 whitenoise vol 0.002 && " +
                         "sox -m " + d + "/padded.wav " + d + "/noise.wav " + d + "/mixed.wav trim 0 3.5").c_str()),
            0);
  const auto input = engine::loadWAV(mixed);
  ASSERT_TRUE(input);
  const auto speech = engine::loadWAV(word);
  ASSERT_TRUE(speech);
  const double spoken = static_cast<double>(speech->samples.size()) / static_cast<double>(speech->sampleRate);
  const auto cleaned = VocabularyVoice::clean(input->samples);
  const double kept = static_cast<double>(cleaned.size()) / 16000.0;
  EXPECT_LT(kept, spoken + 0.3) << "most of the padding is gone";
  EXPECT_GT(kept, 0.3 * spoken) << "the word is kept";
  const double level = rms(cleaned);
  float peak = 0;
  for (float x : cleaned) peak = std::max(peak, std::abs(x));
  EXPECT_TRUE(std::abs(level - 0.1) < 1e-3 || std::abs(peak - 0.8912509f) < 1e-4) << level << " " << peak;
}

TEST_F(VoiceSampleTest, SilenceComesBackUnchangedAndShortSpeechGetsItsMargins) {
  const std::vector<float> silence(16000, 0.0f);
  EXPECT_EQ(VocabularyVoice::clean(silence), silence);
  // 512 loud samples in silence (no voice for the tracker): only the energy trim, then the margins.
  std::vector<float> click(16000, 0.0f);
  for (int i = 8192; i < 8192 + 512; ++i) click[i] = (i % 2 ? 0.2f : -0.2f);
  EXPECT_EQ(VocabularyVoice::clean(click).size(), 512u + 2 * 1280u);
}

TEST_F(VoiceSampleTest, RecordStoresTheSampleAndItsIdentityFollowsTheTranscript) {
  std::vector<float> samples(24000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.05f * std::sin(0.03f * static_cast<float>(i));
  const VoicePrompt prompt{.version = 3, .sentences = {"One two.", "Three four."}};
  const auto sample = store_.recordVoiceSample(samples, prompt, now_);
  ASSERT_TRUE(sample) << sample.error().description();
  EXPECT_EQ(sample->transcript, "One two. Three four.");
  EXPECT_EQ(lines_.back(), "VOCAB-VOICE: voice sample saved, prompt v3, 1.5 s");
  ASSERT_TRUE(engine::loadWAV(store_.root() / "voice-sample.wav"));
  const auto stored = nlohmann::json::parse(*platform::readFileText(store_.root() / "voice-sample.json", platform::file_limits::table));
  EXPECT_EQ(voiceSampleFromJSON(stored), sample);

  const auto hash = store_.voiceSampleHash(*sample);
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->size(), 16u);
  VoiceSample other = *sample;
  other.transcript += " Five.";
  EXPECT_NE(store_.voiceSampleHash(other), hash);
  fs::remove(store_.root() / "voice-sample.wav");
  EXPECT_FALSE(store_.voiceSampleHash(*sample));
}

TEST_F(VoiceSampleTest, TheLaunchGivesARecordOnlyToASampleWithoutOne) {
  store_.migrateVoiceSample(now_);  // neither file
  EXPECT_FALSE(fs::exists(store_.root()));
  fs::create_directories(store_.root());
  ASSERT_TRUE(VocabularyVoice::writeWAV(std::vector<float>(100, 0.1f), store_.root() / "voice-sample.wav"));
  fs::last_write_time(store_.root() / "voice-sample.wav", fs::file_time_type::clock::now() - std::chrono::hours(24));
  store_.migrateVoiceSample(now_);
  EXPECT_EQ(lines_.back(), "VOCAB-VOICE: migrated the voice sample to a record (legacy prompt v1)");
  const auto record = voiceSampleFromJSON(nlohmann::json::parse(*platform::readFileText(store_.root() / "voice-sample.json", platform::file_limits::table)));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->transcript, "Put it on my calendar for next week, and send me the file when you can.");
  EXPECT_EQ(record->promptVersion, 1);
  EXPECT_LT(record->recordedAt, std::chrono::system_clock::now() - std::chrono::hours(23));  // the file's time
  EXPECT_NE(record->recordedAt, now_);

  ASSERT_TRUE(platform::writeFileAtomically(store_.root() / "voice-sample.json", "not a record"));
  lines_.clear();
  store_.migrateVoiceSample(now_);  // a record file, even an unreadable one, is left alone
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(*platform::readFileText(store_.root() / "voice-sample.json", platform::file_limits::table), "not a record");
}

}  // namespace
}  // namespace tamsel::app::vocabulary
