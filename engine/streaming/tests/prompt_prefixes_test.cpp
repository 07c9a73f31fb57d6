// Prompt pieces against the real Qwen3 vocabulary (installed for the tokenizer tests; the cases skip,
// saying so, when it is absent), on tiny towers of the real vocabulary size.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/decoder/section_token.h"
#include "engine/diagnostics/numerics_dump.h"
#include "engine/streaming/tests/tiny_service.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/private_hub_home.h"

namespace tamsel::engine {
namespace {

using Ids = std::vector<int32_t>;

class PromptPrefixesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("prompt-prefixes");
    const auto vocabulary = testing::qwen3Vocabulary(folder_->path());
    if (!vocabulary) return;
    ::testing::internal::CaptureStderr();
    auto service = InferenceService::make(testing::tinyTowers(), {.vocab = *vocabulary / "vocab.json"}, platform::Clock::monotonic());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(service.has_value()) << description(service.error());
    service_ = service->release();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    delete folder_;
  }
  void SetUp() override {
    if (!service_) GTEST_SKIP() << "the Qwen3 tokenizer data is not installed (scripts/setup installs it)";
  }
  void TearDown() override {
    if (service_) service_->sessions().clear();
  }

  static Ids encode(std::string_view text) { return service_->encodeText(text).value(); }
  static Ids concat(std::initializer_list<Ids> parts) {
    Ids out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  }
  static Ids taskPrefix(std::optional<ASRLanguage> language, std::optional<LivePrimer> primer, HistoryLayout layout,
                        std::vector<ASRLanguage> header = {}) {
    auto ids = service_->taskPrefix(language, primer, layout, header);
    if (!ids) throw std::runtime_error(description(ids.error()));
    return *ids;
  }
  // A lane text with the tokens rendered byte by byte as the text sync renders them.
  static LaneText lane(const Ids& tokens, bool writesHeader, bool prefixOpensHeader = false, int64_t primerTokens = 0) {
    LaneText text(nullptr, writesHeader);
    text.prefixOpensHeader = prefixOpensHeader;
    text.primerTokens = primerTokens;
    text.lastTokens = tokens;
    for (int32_t id : tokens) {
      if (auto found = service_->tokenBytes().find(id); found != service_->tokenBytes().end())
        text.allBytes.insert(text.allBytes.end(), found->second.begin(), found->second.end());
      text.byteEnds.push_back(int64_t(text.allBytes.size()));
    }
    return text;
  }
  static LivePrimer history(std::string text) { return LivePrimer{LivePrimer::HistoryRows{std::move(text), {}}}; }

  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline InferenceService* service_ = nullptr;
};

TEST_F(PromptPrefixesTest, LanguageNameTokensAreTheVocabularysNames) {
  for (ASRLanguage language : ASRLanguage::allCases()) {
    const auto span = language.nameTokens();
    EXPECT_EQ(encode(" " + language.displayName()), Ids(span.begin(), span.end())) << language.rawValue();
  }
  EXPECT_EQ(encode("language"), Ids{11528});
  EXPECT_EQ(encode(" None"), Ids{2240});
}

TEST_F(PromptPrefixesTest, TaskPrefixes) {
  using L = HistoryLayout;
  const Ids text = encode("Earlier words.");
  const LivePrimer earlier = history("  Earlier words.\n");
  struct Case {
    std::string name;
    Ids got;
    Ids expected;
  };
  const std::vector<Case> cases{
      {"english, no primer", taskPrefix(std::nullopt, std::nullopt, L::english), {}},
      {"english", taskPrefix(std::nullopt, earlier, L::english), concat({{11528, 6364, 151704}, text})},
      {"none", taskPrefix(std::nullopt, earlier, L::none), concat({{11528, 2240, 151704}, text})},
      {"relanguage", taskPrefix(std::nullopt, earlier, L::relanguage), concat({{11528, 6364, 151704}, text, {11528}})},
      {"second-turn", taskPrefix(std::nullopt, earlier, L::secondTurn),
       concat({{11528, 6364, 151704}, text, {151645, 198, 151644, 77091, 198}})},
      {"split-turns", taskPrefix(std::nullopt, earlier, L::splitTurns), {}},
      {"language given", taskPrefix(ASRLanguage::german, earlier, L::multilang, {ASRLanguage::french}),
       concat({{11528, 5938, 151704}, text})},
      {"multilang, none", taskPrefix(std::nullopt, std::nullopt, L::multilang), {11528, 2240, 151704}},
      {"multilang", taskPrefix(std::nullopt, earlier, L::multilang, {ASRLanguage::english, ASRLanguage::german}),
       concat({{11528}, encode(" English+German"), {151704}, text})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;

  const std::vector<ASRLanguage> english{ASRLanguage::english};
  EXPECT_EQ(service_->taskPrefixText(L::english, english).value(), "");
  EXPECT_EQ(service_->taskPrefixText(L::multilang, {}).value(), "language None<asr_text>");
  const std::vector<ASRLanguage> two{ASRLanguage::english, ASRLanguage::german};
  EXPECT_EQ(service_->taskPrefixText(L::multilang, two).value(), "language English+German<asr_text>");
}

TEST_F(PromptPrefixesTest, HeaderReading) {
  const Ids hello = encode(" Hello");
  using R = InferenceService::HeaderReading;
  struct Case {
    std::string name;
    LaneText lane;
    R expected;
  };
  const auto english = lane({11528, 6364, 151704}, true);
  const std::vector<Case> cases{
      {"written header", lane(concat({{11528, 6364, 151704}, hello}), true), R{3, 16, "English"}},
      {"None header", lane({11528, 2240, 151704}, true), R{3, 13, std::nullopt}},
      {"reopened header later", lane(concat({{11528, 6364, 151704}, hello, {11528, 8585, 151704}, hello}), true),
       R{3, 16, "English"}},
      {"marker not yet written", lane({11528, 6364}, true), R{2, 16, std::nullopt}},
      {"no header word first", lane(concat({hello, {151704}}), true), R{0, 0, std::nullopt}},
      {"no tokens", lane({}, true), R{0, 0, std::nullopt}},
      {"opened by the prefix", lane(concat({{6364, 151704}, hello}), false, true), R{2, 8, "English"}},
      {"opened by the prefix, one token", lane({6364}, false, true), R{1, 8, "English"}},
      {"fixed header", lane(hello, false), R{0, 0, std::nullopt}},
      {"speech primer tokens", lane(concat({hello, hello}), true, false, 1), R{1, 6, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(service_->header(c.lane), c.expected) << c.name;
}

TEST_F(PromptPrefixesTest, VocabularyHistoryIDs) {
  const Ids opener{151644, 8948, 198, 151645, 198, 151644, 872, 198, 151669};
  EXPECT_EQ(InferenceService::vocabularyHistoryIDs({}), opener);
  const std::vector<Ids> words{{1, 2}};
  EXPECT_EQ(InferenceService::vocabularyHistoryIDs(words),
            concat({opener, {151670, 151645, 198, 151644, 77091, 198}, {11528, 6364, 151704, 1, 2, 151645, 198}, opener}));
}

TEST_F(PromptPrefixesTest, ScriptBiasIsCachedByScriptSet) {
  const std::vector<ASRLanguage> english{ASRLanguage::english}, french{ASRLanguage::french},
      japanese{ASRLanguage::japanese}, chinese{ASRLanguage::chinese}, korean{ASRLanguage::korean};
  EXPECT_EQ(&service_->scriptBias(english), &service_->scriptBias(french));
  EXPECT_NE(&service_->scriptBias(japanese), &service_->scriptBias(chinese));
  const auto& koreanBias = service_->scriptBias(korean);
  for (int32_t id : encode("Привет")) EXPECT_EQ(koreanBias.count(id), 1u) << id;
  for (int32_t id : encode("안녕하세요")) EXPECT_EQ(koreanBias.count(id), 0u) << id;
  const auto& englishBias = service_->scriptBias(english);
  for (int32_t id : encode("東京ひらがな")) EXPECT_EQ(englishBias.count(id), 1u) << id;
  for (int32_t id : encode("Hello, world")) EXPECT_EQ(englishBias.count(id), 0u) << id;
}

TEST_F(PromptPrefixesTest, SessionHeaderFlagsFollowTheTaskPrefix) {
  struct Case {
    std::string name;
    InferenceService::PrimedSessionOptions options;
    Ids taskPrefix;
    bool writesHeader, prefixOpensHeader;
  };
  const Ids text = encode("before");
  const std::vector<Case> cases{
      {"fixed header", {.header = "English"}, {11528, 6364, 151704}, false, false},
      {"fixed header with history", {.primer = history("before"), .header = "English"},
       concat({{11528, 6364, 151704}, text}), false, false},
      {"relanguage", {.primer = history(" before "), .historyLayout = HistoryLayout::relanguage},
       concat({{11528, 6364, 151704}, text, {11528}}), true, true},
      {"second turn", {.primer = history("before"), .historyLayout = HistoryLayout::secondTurn},
       concat({{11528, 6364, 151704}, text, {151645, 198, 151644, 77091, 198}}), true, false},
      {"language", {.language = ASRLanguage::english}, {11528, 6364, 151704}, false, false},
  };
  for (const auto& c : cases) {
    auto id = service_->createPrimedSession(c.options);
    ASSERT_TRUE(id.has_value()) << c.name << ": " << description(id.error());
    const auto& state = *service_->sessions().at(*id);
    EXPECT_EQ(state.session->taskPrefixIDs, c.taskPrefix) << c.name;
    EXPECT_EQ(state.primary.writesHeader, c.writesHeader) << c.name;
    EXPECT_EQ(state.primary.prefixOpensHeader, c.prefixOpensHeader) << c.name;
    EXPECT_EQ(state.session->pulseLoop().headerAfterPrefix, c.writesHeader) << c.name;
  }
}

TEST_F(PromptPrefixesTest, PrefixRowsOfPrimers) {
  const int64_t hidden = service_->decoderHiddenSize();
  // History rows follow the streaming prefix; the ring's prefix region holds them all.
  const std::vector<float> rows(size_t(5 * hidden), 0.25f);
  auto id = service_->createPrimedSession({.primer = LivePrimer{LivePrimer::HistoryRows{"so far", rows}}});
  ASSERT_TRUE(id.has_value()) << description(id.error());
  const auto& lane = service_->streamingSession(*id)->lane0();
  ASSERT_TRUE(lane.prefixEmbeds());
  EXPECT_EQ(lane.prefixEmbeds()->shape(), (mx::Shape{1, 9, int32_t(hidden)}));
  EXPECT_EQ(lane.cache->layout().prefixSlots, 9);
  const auto streaming = service_->decoder->embed(mx::array({151644, 872, 198, 151669}, {1, 4}, mx::int32));
  EXPECT_TRUE(mx::array_equal(mx::slice(*lane.prefixEmbeds(), {0, 0, 0}, {1, 4, int32_t(hidden)}),
                              mx::astype(streaming, lane.prefixEmbeds()->dtype())).item<bool>());

  // Vocabulary primers embed their finished exchanges.
  auto vocabulary = service_->createPrimedSession({.primer = LivePrimer{LivePrimer::Vocabulary{{" Tamsel "}}}});
  ASSERT_TRUE(vocabulary.has_value());
  const int64_t exchange = int64_t(InferenceService::vocabularyHistoryIDs(std::vector<Ids>{encode("Tamsel")}).size());
  EXPECT_EQ(service_->streamingSession(*vocabulary)->lane0().cache->layout().prefixSlots, exchange);

  // Primer turns: the turn's audio rows between its opening and its answer, then the live opening.
  const std::vector<float> audio(16000, 0.01f);
  auto turns = service_->turnPrefix(std::vector{LivePrimerTurn{audio, " Hi there "}}, Ids{11528, 6364, 151704});
  ASSERT_TRUE(turns.has_value()) << description(turns.error());
  const int64_t audioRows = 13;  // one second: one full chunk of 100 frames (the trailing frame dropped)
  EXPECT_EQ(turns->shape(1), 4 + audioRows + (6 + 3 + int64_t(encode("Hi there").size()) + 2) + 4);

  // History as a finished exchange.
  const auto turn = service_->historyTurnPrefix(mx::zeros({1, 2, int32_t(hidden)}), "\n earlier \n");
  ASSERT_TRUE(turn.has_value());
  EXPECT_EQ(turn->shape(1), 4 + 2 + 6 + 3 + int64_t(encode("earlier").size()) + 2 + 4);
}

TEST_F(PromptPrefixesTest, PrimerPrefixesOverTheRingLimitAreRefused) {
  const int64_t hidden = service_->decoderHiddenSize();
  const std::vector<float> rows(size_t(16296 * hidden), 0.0f);  // 4 + 16296 prefix rows: 16300
  const auto id = service_->createPrimedSession({.primer = LivePrimer{LivePrimer::HistoryRows{"x", rows}}});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(description(id.error()), "Primer prefix of 16300 rows leaves the ring over its 16384 logical positions");
  EXPECT_TRUE(service_->sessions().empty());
  const auto ragged = service_->createPrimedSession({.primer = LivePrimer{LivePrimer::HistoryRows{"x", {1.0f, 2.0f}}}});
  ASSERT_FALSE(ragged.has_value());
  EXPECT_EQ(description(ragged.error()), "history rows of 2 values are not rows of width 64");
}

TEST_F(PromptPrefixesTest, ContextSectionsNeedAnAdapterThatReadsThem) {
  const int64_t hidden = service_->decoderHiddenSize();
  const auto row = [&](float v) { return mx::full({int32_t(hidden)}, v, mx::float32); };
  auto adapter = std::make_shared<const DecoderAdapter>(
      "sections", std::vector<DecoderAdapter::LayerFactors>(size_t(service_->decoder->config.nLayers)),
      DecoderAdapter::SectionRows{{SectionToken::context, row(0.5f)}, {SectionToken::boundary, row(-0.5f)}},
      ModBase::vesk());
  auto id = service_->createPrimedSession({.adapter = adapter, .contextText = "Dear Ana"});
  ASSERT_TRUE(id.has_value()) << description(id.error());
  const auto& prefix = *service_->streamingSession(*id)->lane0().prefixEmbeds();
  const int64_t section = 4 + int64_t(encode("Dear Ana").size()) + 3;
  EXPECT_EQ(prefix.shape(1), section + 4);
  // The opening marker's row is the adapter's own.
  EXPECT_TRUE(mx::allclose(mx::reshape(mx::slice(prefix, {0, 3, 0}, {1, 4, int32_t(hidden)}), {int32_t(hidden)}),
                           row(0.5f))
                  .item<bool>());
  // Without an adapter the context text changes nothing.
  auto plain = service_->createPrimedSession({.contextText = "Dear Ana"});
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(service_->streamingSession(*plain)->lane0().prefixEmbeds());
}

TEST_F(PromptPrefixesTest, AdaptersOutsideTheModFenceAreRefused) {
  auto adapter = std::make_shared<const DecoderAdapter>(
      "accent", std::vector<DecoderAdapter::LayerFactors>(size_t(service_->decoder->config.nLayers)),
      DecoderAdapter::SectionRows{}, ModBase::make("other-pack", std::nullopt, ModBase::Source::declared));
  service_->modFence = PackIdentity::make("mlx-q8-enc8", std::string(64, 'a'));
  const auto id = service_->createPrimedSession({.adapter = adapter});
  service_->modFence.reset();
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(description(id.error()),
            "mod accent refused on mlx-q8-enc8@aaaaaaaaaaaa: made for other-pack, mlx-q8-enc8 is loaded");
  EXPECT_TRUE(service_->sessions().empty());
  // One factor dictionary per decoder layer: a misfit is refused by the adapter's own check.
  auto misfit = std::make_shared<const DecoderAdapter>(std::vector<DecoderAdapter::LayerFactors>(3));
  const auto refused = service_->createPrimedSession({.adapter = misfit});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<MediaCaptionError>(refused.error()));
}

// ctest runs each case in a process of its own; run alone, this case opens the process's dump.
TEST_F(PromptPrefixesTest, SessionLineOfTheNumericsDump) {
  const auto path = folder_->path() / "dump.jsonl";
  ::setenv(NumericsDump::environmentVariable, path.c_str(), 1);
  if (!NumericsDump::enabled()) GTEST_SKIP() << "the numerics dump was settled before this case (run it alone)";
  const int64_t hidden = service_->decoderHiddenSize();
  ASSERT_TRUE(service_->createPrimedSession({}).has_value());
  ASSERT_TRUE(service_->createPrimedSession({.primer = LivePrimer{LivePrimer::HistoryRows{"x", std::vector<float>(size_t(hidden), 1.0f)}}})
                  .has_value());
  std::ifstream in(path);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(nlohmann::json::parse(first),
            nlohmann::json::parse(R"({"n":1,"kind":"session","primerAudio":"cbf29ce484222325"})"));
  const auto line = nlohmann::json::parse(second);
  EXPECT_EQ(line["prefixRows"], 5);
  EXPECT_EQ(line["prefix"].get<std::string>().size() <= 16, true);
}

TEST(PromptPrefixesWithoutMergesTest, TextEncodingWithoutATokenizerIsTokenizerUnavailable) {
  platform::testing::TempFolder folder("prompt-no-merges");
  std::ofstream(folder.path() / "vocab.json") << "{}";
  std::optional<platform::testing::PrivateHubHome> hubHome(folder.path());
  ::testing::internal::CaptureStderr();
  auto service = InferenceService::make(testing::tinyTowers(64, 16), {.vocab = folder.path() / "vocab.json"}, platform::Clock::monotonic());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(service.has_value());
  const auto id = (*service)->createPrimedSession({.header = "English"});
  hubHome.reset();
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(description(id.error()),
            "Tokenizer vocabulary unavailable: no merges.txt or tokenizer.json beside " + folder.path().string() + " or in the HF cache");
  EXPECT_TRUE((*service)->sessions().empty());
}

}  // namespace
}  // namespace tamsel::engine
