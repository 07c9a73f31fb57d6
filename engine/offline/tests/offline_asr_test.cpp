// The offline recogniser's records, construction, token alphabet and audio encoding, over tiny towers.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/log/engine_log.h"
#include "engine/offline/offline_asr.h"
#include "engine/offline/tests/tiny_offline.h"
#include "engine/packs/loading/testing/tiny_pack.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/private_hub_home.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::engine {
namespace {

using testing::tinyOfflineASR;

TEST(CaptionLanguage, ParsesNamesAndCodesTrimmingSpacesAndTabsOnly) {
  const struct {
    const char* input;
    std::optional<std::string> name;
  } cases[] = {{"  JA\t", "Japanese"}, {"fil", "Filipino"},  {"english", "English"}, {"YUE", "Cantonese"},
               {"English\n", {}},      {"Klingon", {}},      {"", {}},              {" \t ", {}}};
  for (const auto& c : cases) {
    const auto parsed = CaptionLanguage::parsing(c.input);
    EXPECT_EQ(parsed ? std::optional(parsed->name) : std::nullopt, c.name) << '"' << c.input << '"';
  }
  EXPECT_EQ(CaptionLanguage{"Filipino"}.code(), "fil");
  EXPECT_EQ(CaptionLanguage{"Klingon"}.code(), "klingon");
  EXPECT_EQ(CaptionLanguage{"english"}.code(), "english");  // the name match is exact
  EXPECT_TRUE(CaptionLanguage{"Cantonese"}.isCJK());
  EXPECT_FALSE(CaptionLanguage{"Korean"}.isCJK());
  EXPECT_EQ(CaptionLanguage::supported.front().name, "Chinese");
  EXPECT_EQ(CaptionLanguage::supported.back().code, "mk");
}

TEST(OfflineRecords, JSONFormsRoundTripWithAbsentKeysOmitted) {
  ASRDecodeResult result{.header = "language None", .text = "", .tokens = {11528, 2240}, .stop = ASRDecodeResult::Stop::maxTokens};
  nlohmann::json json = protocol::encode(result);
  EXPECT_EQ(json, nlohmann::json::parse(R"({"header":"language None","text":"","tokens":[11528,2240],"stop":"maxTokens"})"));
  EXPECT_EQ(protocol::decode<ASRDecodeResult>(json), result);

  result.language = CaptionLanguage::english();
  result.wordSpans = std::vector<WordSpan>{{"Hello", 0.04, 0.5}};
  json = protocol::encode(result);
  EXPECT_EQ(json["language"], nlohmann::json::parse(R"({"name":"English"})"));
  EXPECT_EQ(json["wordSpans"][0]["end"], 0.5);
  EXPECT_EQ(protocol::decode<ASRDecodeResult>(json), result);

  const ASRWork work{0.25, 0.5, 1.5, 10.0, 600, 40, 37, 2};
  json = protocol::encode(work);
  EXPECT_EQ(json.size(), 8u);
  EXPECT_EQ(json["generatedTokens"], 37);
  EXPECT_EQ(protocol::decode<ASRWork>(json), work);
  json.erase("batches");
  EXPECT_FALSE(protocol::decode<ASRWork>(json).has_value());  // every key is required

  EXPECT_EQ(protocol::parse<ASRDecodeResult::Stop>("repetition"), ASRDecodeResult::Stop::repetition);
  EXPECT_EQ(protocol::parse<PromptStyle>("noSystem"), PromptStyle::noSystem);
  EXPECT_FALSE(protocol::parse<PromptStyle>("NoSystem"));
}

TEST(OfflineRecords, WorkAddsFieldByField) {
  const ASRWork a{1, 2, 3, 4, 5, 6, 7, 8}, b{0.5, 0.25, 0.125, 1, 10, 20, 30, 1};
  EXPECT_EQ(a + b, (ASRWork{1.5, 2.25, 3.125, 5, 15, 26, 37, 9}));
  ASRWork big{.prefillRows = INT64_MAX};
  EXPECT_DEATH(big + ASRWork{.prefillRows = 1}, "overflow");
}

TEST(OfflineRecords, ErrorTexts) {
  EXPECT_EQ(MediaCaptionError::unsupportedLanguage("Korean").description(),
            "Korean cannot be forced (its name is not one Qwen3 token)");
  EXPECT_EQ(MediaCaptionError::adapter("bad rank").description(), "bad rank");
}

class OfflineASRTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("offline-asr");
    EngineLog::setSink([](const std::string& line) { lines_.push_back(line); });
    asr_ = new std::shared_ptr<OfflineASR>(tinyOfflineASR(folder_->path() / "vocab"));
    EngineLog::setSink(nullptr);
  }
  static void TearDownTestSuite() {
    delete asr_;
    delete folder_;
  }
  static OfflineASR& asr() { return **asr_; }
  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline std::shared_ptr<OfflineASR>* asr_ = nullptr;
  static inline std::vector<std::string> lines_;
};

TEST_F(OfflineASRTest, BuildsTheByteAndNameTablesFromTheTokenMap) {
  EXPECT_EQ(asr().tokenBytes.size(), 151936u);
  EXPECT_EQ(asr().tokenBytes[9707], (std::vector<uint8_t>{' ', 'H', 'e', 'l', 'l', 'o'}));
  EXPECT_TRUE(asr().tokenBytes[151643].empty());  // special tokens are not in the map
  EXPECT_EQ(asr().nameTokens, (std::map<std::string, int32_t>{{"English", 6364}, {"Japanese", 10000}, {"None", 2240}}));
  EXPECT_TRUE(asr().canForce(CaptionLanguage::english()));
  EXPECT_FALSE(asr().canForce(CaptionLanguage{"Korean"}));   // split over two tokens
  EXPECT_FALSE(asr().canForce(CaptionLanguage{"Chinese"}));  // its id is the vocabulary size: ignored
  EXPECT_TRUE(asr().decoder->compiledMLPEnabled());
  EXPECT_EQ(asr().vocabDirectory, folder_->path() / "vocab");
  EXPECT_EQ(asr().dtype, mx::float32);  // set by the fixture; bfloat16 at construction
  EXPECT_EQ(asr().prompt, PromptStyle::official);
  EXPECT_FALSE(asr().packDirectory());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("MEDIA-CAPTIONS: OfflineASR loaded: decoder bf16, encoder bf16, active ")) << lines_[0];
  EXPECT_TRUE(lines_[0].ends_with(" MB"));
}

TEST_F(OfflineASRTest, TextOfTokenIds) {
  const struct {
    std::vector<int32_t> ids;
    std::string text;
  } cases[] = {{{}, ""},
               {{151643, -1, 200000}, ""},
               {{9707, 1879, 13}, " Hello world."},
               {{9707, 5300}, " Hello"},  // ends inside "é": the lead byte is held back
               {{9707, 5300, 5301}, " Hello\xC3\xA9"},
               {{5301, 9707}, "\xEF\xBF\xBD Hello"}};  // a stray continuation byte is replaced
  for (const auto& c : cases) EXPECT_EQ(asr().text(c.ids), c.text) << ::testing::PrintToString(c.ids);
}

TEST_F(OfflineASRTest, EncodesAudioIntoRowsAndCountsTheWork) {
  std::vector<float> samples(32800);  // 2.05 s
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * std::sin(0.05f * float(i));
  const mx::array features = asr().features(samples);
  EXPECT_EQ(features.shape(), (mx::Shape{1, 128, 205}));  // the trailing partial frame dropped
  ASRWork work{.audioSeconds = 1.0};
  const auto encoded = asr().encode(samples, work);
  EXPECT_EQ(encoded->rows.shape(), (mx::Shape{13 + 13 + 1, 64}));
  EXPECT_DOUBLE_EQ(encoded->seconds, 2.05);
  EXPECT_DOUBLE_EQ(work.audioSeconds, 3.05);
  EXPECT_GT(work.encoderSeconds, 0.0);
  EXPECT_EQ(work.prefillRows, 0);

  const auto again = asr().encode(features, 7.5, std::nullopt);
  EXPECT_EQ(again->seconds, 7.5);
  EXPECT_TRUE(mx::array_equal(again->rows, encoded->rows).item<bool>());
}

TEST(OfflineASRLoading, RefusesABadTokenMapWithItsPath) {
  platform::testing::TempFolder folder("offline-asr-map");
  for (const char* text : {"not json", R"(["a"])", R"({"a": "b"})", R"({"a": 1.5})", R"({"a": 4294967296})"}) {
    std::ofstream(folder.path() / "vocab.json") << text;
    auto decoder = std::make_shared<Qwen3Decoder>(testing::tinyDecoderConfig(64, 1));
    auto encoder = std::make_shared<Qwen3AudioEncoder>(AudioEncoderConfig{128, 64, 4, 1, 128, 16, 64, 50, 800});
    auto asr = OfflineASR::make(decoder, encoder, std::nullopt, std::nullopt, folder.path() / "vocab.json");
    ASSERT_FALSE(asr) << text;
    EXPECT_EQ(description(asr.error()), "Tokenizer vocabulary unavailable: " + (folder.path() / "vocab.json").string() +
                                            " not found or not a token map");
  }
}

TEST_F(OfflineASRTest, EncodeTextFailsTheSameWayUntilMergesAppear) {
  platform::testing::TempFolder hub("offline-asr-hub");
  platform::testing::PrivateHubHome hubHome(hub.path());
  auto asr = tinyOfflineASR(hub.path() / "vocab", 64, 1);
  const std::string refusal = "Tokenizer vocabulary unavailable: no merges.txt or tokenizer.json beside " + (hub.path() / "vocab").string() +
                              " or in the HF cache";
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto ids = asr->encodeText(".");
    ASSERT_FALSE(ids);
    EXPECT_EQ(description(ids.error()), refusal);
  }
  std::ofstream(hub.path() / "vocab" / "merges.txt") << "#version: 0.2\n";
  EXPECT_EQ(asr->encodeText("."), (std::vector<int32_t>{13}));
  std::filesystem::remove(hub.path() / "vocab" / "merges.txt");
  EXPECT_EQ(asr->encodeText(".."), (std::vector<int32_t>{13, 13}));  // the loaded tokenizer stays
}

TEST(OfflineASRLoading, UnquantizedCheckpointNeedsTheCachedModel) {
  platform::testing::TempFolder hub("offline-asr-nohub");
  std::optional<platform::testing::PrivateHubHome> hubHome(hub.path());
  auto asr = OfflineASR::unquantizedCheckpoint();
  auto larger = OfflineASR::unquantizedCheckpoint("Qwen/Qwen3-ASR-1.7B");
  hubHome.reset();
  ASSERT_FALSE(asr);
  EXPECT_EQ(description(asr.error()), "Qwen3-ASR-0.6B weights not found in HuggingFace cache");  // the default
  ASSERT_FALSE(larger);
  EXPECT_EQ(description(larger.error()), "Qwen3-ASR-1.7B weights not found in HuggingFace cache");
}

TEST(OfflineASRLoading, APackWithoutCompanionsLoadsWithThemEmpty) {
  platform::testing::TempFolder folder("offline-asr-pack");
  const auto pack = folder.path() / "pack";
  packs::testing::writeTinyPack(pack, {.decoderQuant = "8"});
  auto asr = OfflineASR::load(pack, "timing-head.safetensors");
  ASSERT_TRUE(asr) << description(asr.error());
  EXPECT_FALSE((*asr)->timingHead);
  EXPECT_FALSE((*asr)->draftHead);
  EXPECT_FALSE((*asr)->streamingDrafter);
  EXPECT_EQ((*asr)->packDirectory(), pack);
  ASSERT_TRUE((*asr)->decoderQuant);
  EXPECT_EQ((*asr)->decoderQuant->description(), "8");
  EXPECT_EQ((*asr)->vocabDirectory, pack);

  // A draft group that is no draft head fails the load with the head's own error.
  packs::testing::writeTinyPack(pack, {.draft = true});
  asr = OfflineASR::load(pack, "timing-head.safetensors");
  ASSERT_FALSE(asr);
  EXPECT_EQ(description(asr.error()), "draft head " + pack.string() + " lacks fc1/fc2/norm/vocab");

  std::filesystem::remove(pack / "model.safetensors");
  EXPECT_FALSE(OfflineASR::load(pack, "timing-head.safetensors"));
}

}  // namespace
}  // namespace tamsel::engine
