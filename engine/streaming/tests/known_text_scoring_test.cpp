// Known-text scoring from the streaming service: a scorer over the service's own towers and token bytes
// with the aligner's tokenizer, scoring with the default options.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/offline/tests/tiny_aligner.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/tests/tiny_towers.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

TEST(KnownTextScoring, ServiceScoresWithItsOwnTowersAndTheDefaults) {
  platform::testing::TempFolder folder("service-scoring");
  testing::writeByteTokenizer(folder.path());  // the service's token map: one token per byte
  ::testing::internal::CaptureStderr();
  auto service = InferenceService::make(testing::tinyTowers(), {.vocab = folder.path() / "vocab.json"}, platform::Clock::monotonic());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(service) << description(service.error());

  testing::TinyAlignerPresetsScope presets;
  auto towers = testing::tinyAlignerTowers(5);
  auto tokenizer = ByteLevelBPE::load(folder.path());
  ASSERT_TRUE(tokenizer);
  auto aligner = std::make_shared<ForcedAligner>(towers.decoder, towers.encoder, towers.head, std::move(*tokenizer), mx::float32);

  const auto scorer = (*service)->knownTextScorer(aligner);
  EXPECT_EQ(scorer->decoder, (*service)->decoder);
  EXPECT_EQ(scorer->encoder, (*service)->encoder);
  EXPECT_EQ(scorer->aligner, aligner);
  EXPECT_EQ(scorer->dtype, (*service)->encoderDType);

  std::vector<float> audio(12000);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * float(std::sin(double(i) * 0.09));
  auto words = (*service)->scoreExpected(audio, 16000, "good day", ASRLanguage::english, aligner);
  ASSERT_TRUE(words) << description(words.error());
  auto expected = scorer->score(audio, 16000, "good day", {"english", {6364}});
  ASSERT_TRUE(expected);
  ASSERT_EQ(words->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*words)[i], expected->words[i]);
    EXPECT_TRUE((*words)[i].noAudioLogProb);
    EXPECT_TRUE((*words)[i].start);  // aligned: the aligner's units match the words
  }
  auto refused = (*service)->scoreExpected(audio, 0, "good day", ASRLanguage::english, aligner);
  ASSERT_FALSE(refused);
  EXPECT_EQ(description(refused.error()), "unsupported sample rate 0");
}

}  // namespace
}  // namespace tamsel::engine
