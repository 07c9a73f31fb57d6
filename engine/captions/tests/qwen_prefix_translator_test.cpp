// The prefix translator: route choice, division over cues, and translation over tiny random towers
// (plumbing, order, accounting and route counts; quality needs a real pack).
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/captions/qwen_prefix_translator.h"
#include "engine/offline/tests/tiny_offline.h"
#include "engine/streaming/trimmed_text.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using Strings = std::vector<std::string>;

std::shared_ptr<const DecoderAdapter> namedAdapter(const std::string& name, int64_t layers = 2) {
  return std::make_shared<DecoderAdapter>(name, std::vector<DecoderAdapter::LayerFactors>(layers),
                                          DecoderAdapter::SectionRows{}, ModBase{});
}

RoutedAdapter routedAdapter(const std::string& id, const std::string& source, const std::string& target) {
  return {{id, {source}, {target}, 1, std::string(64, '0'), std::nullopt, "trial"}, namedAdapter(id)};
}

TEST(PrefixDistribute, DividesByWeightOrAtCutsNearSentenceEnds) {
  const struct {
    std::string text;
    Strings cues, expected;
  } cases[] = {
      {"Hallo da. Wie geht es dir?", {"Hello there.", "How are you?"}, {"Hallo da.", "Wie geht es dir?"}},
      {"Guten Tag", {"one", "two", "three"}, {"", "Guten", "Tag"}},  // each word to its centre's cue
      {"eins zwei drei", {"a", "b", "c"}, {"eins", "zwei", "drei"}},
      {"alles", {}, {}},
      {"alles gut", {"x"}, {"alles gut"}},
      {"", {"x", "y"}, {"", ""}},
      {"Ja, gut. Nein", {"Yes, well.", "No"}, {"Ja, gut.", "Nein"}},
  };
  for (const auto& c : cases) EXPECT_EQ(QwenPrefixTranslator::distribute(c.text, c.cues), c.expected) << c.text;
}

class PrefixTranslator : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new platform::testing::TempFolder("prefix-translator");
    asr = testing::tinyOfflineASR(folder->path());
  }
  static void TearDownTestSuite() {
    asr.reset();
    delete folder;
  }
  void TearDown() override { asr->prompt = PromptStyle::official; }
  static inline platform::testing::TempFolder* folder = nullptr;
  static inline std::shared_ptr<OfflineASR> asr;

  TranslationUnit unit(std::optional<std::string> language, std::vector<Cue> cues, size_t samples = 8000) {
    TranslationUnit u;
    if (language) u.segment.language = CaptionLanguage{*language};
    u.segment.text = "hello world";
    u.cues = std::move(cues);
    u.samples.assign(samples, 0.0f);
    for (size_t i = 0; i < samples; ++i) u.samples[i] = 0.1f * static_cast<float>((i * 7919) % 13) - 0.6f;
    return u;
  }
};

TEST_F(PrefixTranslator, ChoosesRoutedAdaptersBeforePerLanguageOnes) {
  const QwenPrefixTranslator translator(
      asr, {{"English", namedAdapter("en-adapter")}},
      {routedAdapter("fr-en", "French", "English"), routedAdapter("pl-en", "Polish", "English")});
  EXPECT_EQ(translator.name(), "prefix+adapter");
  using L = std::optional<CaptionLanguage>;
  const struct {
    L source;
    std::string target;
    std::optional<std::string> adapter;
    std::string prompt;
  } cases[] = {
      {CaptionLanguage{"French"}, "English", "fr-en", "noSystem"},
      {CaptionLanguage{"Polish"}, "English", "pl-en", "noSystem"},
      {std::nullopt, "English", "en-adapter", "official"},  // no source never takes a routed adapter
      {CaptionLanguage{"Spanish"}, "English", "en-adapter", "official"},
      {CaptionLanguage{"french"}, "English", "en-adapter", "official"},  // names compare exactly
      {CaptionLanguage{"French"}, "German", std::nullopt, "official"},
  };
  for (const auto& c : cases) {
    const auto chosen = translator.route(c.source, {c.target});
    EXPECT_EQ(chosen.route, (TranslationRoute{c.source, {c.target}, c.adapter, c.prompt})) << c.target;
    EXPECT_EQ(chosen.adapter ? std::optional(chosen.adapter->name()) : std::nullopt, c.adapter);
  }
  asr->prompt = PromptStyle::noSystem;
  EXPECT_EQ(translator.route(std::nullopt, {"German"}).route.prompt, "noSystem");
  EXPECT_EQ(QwenPrefixTranslator(asr, {}, {}).name(), "prefix");
}

TEST_F(PrefixTranslator, TranslatesUnitsAsOneBatchAndCountsEachRoute) {
  QwenPrefixTranslator translator(asr, {}, {});
  const Cue a{0, 1, {"Hello"}, std::nullopt}, b{1, 2, {"there", "friend."}, std::nullopt};
  const std::vector<TranslationUnit> units{unit("English", {a, b}), unit(std::nullopt, {}),
                                           unit("English", {a}, 16000)};
  TranslationWork work;
  auto outputs = translator.translate(units, {"Japanese"}, {}, work);
  ASSERT_TRUE(outputs) << outputs.error().message;
  ASSERT_EQ(outputs->size(), 3u);
  const TranslationRoute english{CaptionLanguage{"English"}, {"Japanese"}, std::nullopt, "official"};
  const TranslationRoute unknown{std::nullopt, {"Japanese"}, std::nullopt, "official"};
  EXPECT_EQ((*outputs)[0].route, english);
  EXPECT_EQ((*outputs)[1].route, unknown);
  EXPECT_EQ((*outputs)[0].cueTexts.size(), 2u);
  EXPECT_TRUE((*outputs)[1].cueTexts.empty());  // a unit without cues
  EXPECT_EQ((*outputs)[2].cueTexts, Strings{(*outputs)[2].segmentText});
  for (const auto& output : *outputs) {
    EXPECT_EQ(output.segmentText, std::string(trimmedText(output.segmentText)));
    EXPECT_EQ(output.detail, "");
    EXPECT_FALSE(output.wordSpans);  // no timing head
  }
  EXPECT_EQ(work.segments, 3);
  EXPECT_EQ(work.asr.batches, 1);
  EXPECT_DOUBLE_EQ(work.asr.audioSeconds, 2.0);  // 0.5 + 0.5 + 1.0 s encoded here
  EXPECT_GT(work.seconds, 0);

  // The caller's encoder rows are used as they are; the same route again counts twice.
  auto reuse = units[0];
  ASRWork encoding;
  reuse.audio = asr->encode(reuse.samples, encoding);
  TranslationWork again;
  ASSERT_TRUE(translator.translate({reuse}, {"Japanese"}, {}, again));
  EXPECT_EQ(again.asr.audioSeconds, 0);
  EXPECT_EQ(translator.routes(), (std::vector<TranslationRouteCount>{{english, 3}, {unknown, 1}}));
}

TEST_F(PrefixTranslator, AnUnsupportedTargetFailsBeforeAnyModelWork) {
  QwenPrefixTranslator translator(asr, {}, {});
  TranslationWork work;
  auto outputs = translator.translate({unit("English", {})}, {"German"}, {}, work);
  ASSERT_FALSE(outputs);
  EXPECT_EQ(outputs.error().message, "German cannot be forced (its name is not one Qwen3 token)");
  EXPECT_TRUE(translator.routes().empty());
  EXPECT_EQ(work.segments, 1);
  EXPECT_EQ(work.asr, ASRWork{});
  EXPECT_GT(work.seconds, 0);

  TranslationWork none;
  EXPECT_TRUE(translator.translate({}, {"German"}, {}, none)->empty());
  EXPECT_EQ(none.segments, 0);
}

}  // namespace
}  // namespace tamsel::engine
