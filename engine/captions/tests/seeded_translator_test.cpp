// The seeded and pivot translators over tiny random towers whose tokenizer encodes any text byte by
// byte: names, caps, given and swept seeds in one call, candidate filtering and choice, the pivot.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/captions/seeded_translator.h"
#include "engine/offline/tests/tiny_offline.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

class SeededTranslatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new platform::testing::TempFolder("seeded-translator");
    asr = testing::tinyOfflineASR(folder->path(), 64, 2, true);
  }
  static void TearDownTestSuite() {
    asr.reset();
    delete folder;
  }
  static TranslationUnit unit(std::optional<std::string> language, std::string text, size_t samples = 8000) {
    TranslationUnit u;
    if (language) u.segment.language = CaptionLanguage{*language};
    u.segment.text = std::move(text);
    u.cues = {Cue{0, 1, {"one"}, std::nullopt}, Cue{1, 2, {"two"}, std::nullopt}};
    u.samples.resize(samples);
    for (size_t i = 0; i < samples; ++i) u.samples[i] = 0.2f * std::sin(0.03f * static_cast<float>(i));
    return u;
  }
  static std::shared_ptr<const DecoderAdapter> adapter() {
    return std::make_shared<DecoderAdapter>("ja", std::vector<DecoderAdapter::LayerFactors>(2),
                                            DecoderAdapter::SectionRows{}, ModBase{});
  }

  static inline platform::testing::TempFolder* folder = nullptr;
  static inline std::shared_ptr<OfflineASR> asr;
};

TEST_F(SeededTranslatorTest, NamesAndCaps) {
  EXPECT_EQ(SeededTranslator(asr, SeedSource::standard(), {}).name(), "seeded");
  EXPECT_EQ(SeededTranslator(asr, SeedSource::docked(), {{"Japanese", adapter()}}).name(), "docked+adapter");
  EXPECT_EQ(SeededTranslator(asr, {SeedSource::Given{}}, {}).name(), "seeded-given");
  EXPECT_EQ(PivotTranslator(std::make_shared<SeededTranslator>(
                                asr, SeedSource::standard(),
                                std::map<std::string, std::shared_ptr<const DecoderAdapter>>{{"Japanese", adapter()}}))
                .name(),
            "pivot+adapter");
  EXPECT_EQ(SeededTranslator::cap(100), 1024);
  EXPECT_EQ(SeededTranslator::cap(2.5), 62);
}

TEST_F(SeededTranslatorTest, GivenSeedsAndSweepsShareOneCallInUnitOrder) {
  SeedSource seed{SeedSource::Given{[](const TranslationUnit& u, const CaptionLanguage&) -> std::optional<std::string> {
    if (u.segment.text == "swept") return std::nullopt;
    return " \u00e9t\u00e9 ";
  }}};
  SeededTranslator translator(asr, seed, {});
  TranslationWork work;
  auto outputs = translator.translate(
      {unit("English", "seeded"), unit("English", "swept"), unit(std::nullopt, "seeded")}, {"Japanese"}, {}, work);
  ASSERT_TRUE(outputs) << outputs.error().message;
  ASSERT_EQ(outputs->size(), 3u);
  for (size_t i : {0, 2}) {
    EXPECT_EQ((*outputs)[i].detail, "seed  \u00e9t\u00e9 ");  // the untrimmed seed
    EXPECT_TRUE((*outputs)[i].segmentText.starts_with("\u00e9t\u00e9")) << (*outputs)[i].segmentText;
  }
  EXPECT_TRUE((*outputs)[1].detail.starts_with("candidates: ")) << (*outputs)[1].detail;
  EXPECT_LE(std::count((*outputs)[1].detail.begin(), (*outputs)[1].detail.end(), '|'), 3);  // at most 4
  for (const auto& output : *outputs) {
    EXPECT_EQ(output.cueTexts.size(), 2u);
    EXPECT_FALSE(output.route);
    EXPECT_FALSE(output.wordSpans);
  }
  EXPECT_EQ(work.segments, 3);
  EXPECT_EQ(work.asr.batches, 2);  // the seeded lanes, then the swept one

  TranslationWork failing;
  auto unsupported = translator.translate({unit("English", "x")}, {"German"}, {}, failing);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().message, "German cannot be forced (its name is not one Qwen3 token)");
  EXPECT_EQ(failing.segments, 1);
  EXPECT_EQ(failing.asr, ASRWork{});
}

TEST_F(SeededTranslatorTest, CandidatesThatOnlyBeginTheSourceOrCarryNoLetterAreLeftOut) {
  SeededTranslator translator(asr, SeedSource::standard(), {});
  // 9707 "ĠHello", 1879 "Ġworld", 13 ".": the source begins with "hello".
  EXPECT_EQ(translator.nonCopying("Hello world", {testing::kFirstHelloToken, 1879, 13}), (std::vector<int32_t>{1879}));
  EXPECT_EQ(translator.nonCopying("world peace", {testing::kFirstHelloToken, 1879}),
            (std::vector<int32_t>{testing::kFirstHelloToken}));
}

TEST_F(SeededTranslatorTest, TheChooserPrefersNonEchoesInTheTargetScript) {
  SeededTranslator translator(asr, SeedSource::standard(), {});
  const SeededTranslator::SeedJob job{{}, "Hello world", CaptionLanguage{"English"}, 10, std::nullopt};
  const LaneOutput echo{{testing::kFirstHelloToken, 1879}, std::nullopt, -0.2f};  // "Hello world": an echo
  const LaneOutput plain{{13}, std::nullopt, -3.0f};                              // ".": no echo, not foreign
  const LaneOutput cyrillic{{3000 + 0xD0, 3000 + 0xBF}, std::nullopt, -0.1f};     // "п": foreign for French
  EXPECT_EQ(translator.choose(job, {"French"}, {echo, plain}), 1);
  EXPECT_EQ(translator.choose(job, {"French"}, {plain, echo}), 0);
  EXPECT_EQ(translator.choose(job, {"French"}, {cyrillic, plain}), 1);   // exactly one foreign: the other
  EXPECT_EQ(translator.choose(job, {"Russian"}, {plain, cyrillic}), 1);  // exempt target: the better score
  EXPECT_EQ(translator.choose(job, {"French"}, {plain, plain}), 0);      // a full tie keeps the first
}

TEST_F(SeededTranslatorTest, ThePivotGoesThroughEnglish) {
  auto seeded = std::make_shared<SeededTranslator>(asr, SeedSource::standard(),
                                                   std::map<std::string, std::shared_ptr<const DecoderAdapter>>{});
  PivotTranslator pivot(seeded);
  TranslationWork english;
  auto same = pivot.translate({unit("English", "good morning"), unit("English", "hello")}, CaptionLanguage::english(),
                              {}, english);
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)[0].segmentText, "good morning");
  EXPECT_EQ((*same)[0].cueTexts, (std::vector<std::string>{"good", "morning"}));
  EXPECT_EQ((*same)[1].detail, "");
  EXPECT_EQ(english.asr, ASRWork{});  // no model call

  TranslationWork work;
  auto two = pivot.translate({unit("French", "bonjour"), unit("English", "hello")}, {"Japanese"}, {}, work);
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_TRUE((*two)[0].detail.starts_with("english: ")) << (*two)[0].detail;
  EXPECT_NE((*two)[0].detail.find(" || hop1 candidates: "), std::string::npos);
  EXPECT_NE((*two)[0].detail.find(" || hop2 candidates: "), std::string::npos);
  EXPECT_TRUE((*two)[1].detail.starts_with("english: hello ||  || hop2 ")) << (*two)[1].detail;
  EXPECT_EQ(work.segments, 1);  // the first hop's unit
  EXPECT_EQ(work.asr.batches, 2);
}

}  // namespace
}  // namespace tamsel::engine
