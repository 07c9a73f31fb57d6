// Reference scoring on tiny towers with the real Qwen3 vocabulary (the cases skip, saying so, when the
// tokenizer data is absent): the scored tokens, trimming, the history lead, the target range and its
// sum, and a service left as it was.
#include "tools/engine_check/checks/reference_score.h"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/streaming/tests/tiny_service.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

class ReferenceScoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("reference-score");
    const auto vocabulary = testing::qwen3Vocabulary(folder_->path());
    if (!vocabulary) return;
    ::testing::internal::CaptureStderr();
    auto service = InferenceService::make(testing::tinyTowers(), {.vocab = *vocabulary / "vocab.json"},
                                          platform::Clock::monotonic());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(service.has_value()) << description(service.error());
    service_ = service->release();
    service_->makeTracker = [] { return testing::alwaysVoicedTracker(); };
    clip_ = new std::vector<float>(testing::spokenPhrase(folder_->path(), "the quick brown fox"));
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    delete clip_;
    delete folder_;
  }
  void SetUp() override {
    if (!service_) GTEST_SKIP() << "the Qwen3 tokenizer data is not installed (scripts/setup installs it)";
  }
  void TearDown() override {
    if (service_) service_->sessions().clear();
  }

  static ReferenceScore score(std::string_view reference, std::optional<std::string_view> target = std::nullopt,
                              const std::optional<LivePrimer>& primer = std::nullopt) {
    auto result = referenceScore(*service_, *clip_, reference, target, ASRLanguage::fromName("English"), primer);
    EXPECT_TRUE(result.has_value());
    return result.value_or(ReferenceScore{});
  }
  static std::vector<int32_t> encode(std::string_view text) { return service_->encodeText(text).value(); }

  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline InferenceService* service_ = nullptr;
  static inline std::vector<float>* clip_ = nullptr;
};

TEST_F(ReferenceScoreTest, ScoresTheTrimmedReferenceThenTheEndToken) {
  // An open session stays as it was.
  const auto id = service_->createPrimedSession({.language = ASRLanguage::fromName("English")}).value();
  ASSERT_TRUE(service_->append(id, std::span(*clip_).subspan(0, 8000), 16000).has_value());
  const TranscriptSnapshot before = service_->snapshot(id, 0).value();
  const int64_t pulsed = service_->streamingSession(id)->melPulsed();

  const ReferenceScore plain = score("the quick brown fox");
  std::vector<int32_t> expected = encode("the quick brown fox");
  expected.push_back(151645);
  EXPECT_EQ(plain.tokens, expected);
  ASSERT_EQ(plain.tokenLogProbs.size(), expected.size());
  double sum = 0;
  for (float p : plain.tokenLogProbs) {
    EXPECT_LE(p, 0.0f);
    EXPECT_TRUE(std::isfinite(p));
    sum += p;
  }
  EXPECT_NEAR(plain.meanLogProb(), sum / double(expected.size()), 1e-5 * std::abs(sum));
  EXPECT_FALSE(plain.targetTokens.has_value());
  EXPECT_FALSE(plain.targetLogProb().has_value());

  // Blanks in front and a newline behind: the same tokens, the same numbers.
  const ReferenceScore padded = score("  the quick brown fox\n");
  EXPECT_EQ(padded.tokens, plain.tokens);
  EXPECT_EQ(padded.tokenLogProbs, plain.tokenLogProbs);

  // A history primer leads with one space.
  const LivePrimer history{LivePrimer::History{.text = "earlier words", .audio = std::vector<float>(3200, 0.01f)}};
  const ReferenceScore primed = score("the quick brown fox", std::nullopt, history);
  std::vector<int32_t> spaced = encode(" the quick brown fox");
  spaced.push_back(151645);
  EXPECT_EQ(primed.tokens, spaced);

  EXPECT_EQ(service_->sessions().size(), 1u);
  EXPECT_EQ(service_->snapshot(id, 0).value(), before);
  EXPECT_EQ(service_->streamingSession(id)->melPulsed(), pulsed);
  EXPECT_EQ(ReferenceScore{}.meanLogProb(), 0.0f);
}

TEST_F(ReferenceScoreTest, MarksTheFirstOccurrenceOfTheTarget) {
  // Found at the start, in other letter case, ahead of its second occurrence.
  const std::string reference = "Fox saw the fox";
  const ReferenceScore found = score(reference, "fOX");
  const int64_t d = 0, c = int64_t(encode("Fox").size());
  ASSERT_TRUE(found.targetTokens.has_value());
  EXPECT_EQ(*found.targetTokens, (std::pair{d, c}));
  float sum = 0;
  for (int64_t i = d; i < c; ++i) sum += found.tokenLogProbs[size_t(i)];
  EXPECT_EQ(found.targetLogProb(), sum);
  EXPECT_FALSE(score(reference, "wolf").targetTokens.has_value());
  EXPECT_FALSE(score(reference, "").targetTokens.has_value());
}

}  // namespace
}  // namespace tamsel::engine
