// The forced aligner: word units, input level, row counts and stamp repair; the alignment pass against a
// torch reference; checkpoint loading and its refusals; aligner packs and quantisation.
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/offline/forced_aligner.h"
#include "engine/offline/tests/tiny_aligner.h"
#include "engine/tests/engine_test_support.h"
#include "mx/testing/reference_script.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/private_hub_home.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::engine {
namespace {

using testing::TinyAlignerPresetsScope;

std::vector<float> modulatedClip(double seconds, float amplitude = 0.5f) {
  std::vector<float> out(size_t(seconds * 16000));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = amplitude * float(std::sin(double(i) * 0.07) * std::cos(double(i) * 0.0031));
  return out;
}

using testing::maxAbsDifference;

TEST(AlignerRules, WordUnits) {
  const struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"Hello, world!", {"Hello", "world"}},
      {"don't", {"don't"}},
      {"don\u2019t", {"dont"}},
      {"e-mail", {"email"}},
      {"3.14", {"314"}},
      {"我爱you", {"我", "爱", "you"}},
      {"タワー", {"タワー"}},
      {"e\u0301", {"e"}},
      {"a  b\tc\u00A0d\u3000e\n", {"a", "b", "c", "d", "e"}},
      {"hello,", {"hello"}},
      {"¡¿... —!", {}},
      {"   ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ForcedAligner::words(c.text), c.words) << c.text;
}

TEST(AlignerRules, RowsLevelAndStampRepair) {
  for (const auto& [frames, rows] : std::vector<std::pair<int64_t, int64_t>>{{250, 33}, {200, 26}, {201, 27}, {208, 27}, {209, 28}, {100, 13}, {1, 1}, {0, 0}})
    EXPECT_EQ(ForcedAligner::audioRows(frames), rows) << frames;

  const std::vector<float> unit{0.5f, -1.0f, 0.25f};
  EXPECT_EQ(ForcedAligner::rangeNormalized(unit), unit);
  EXPECT_EQ(ForcedAligner::rangeNormalized(std::vector<float>{1.0f, -2.0f, 0.5f}), (std::vector<float>{0.5f, -1.0f, 0.25f}));
  EXPECT_TRUE(ForcedAligner::rangeNormalized({}).empty());

  const struct {
    std::vector<int32_t> raw, fixed;
  } cases[] = {
      {{80, 240, 160, 320}, {80, 240, 240, 320}},
      {{0, 600, 700, 800, 300, 320, 340, 400}, {0, 75, 150, 225, 300, 320, 340, 400}},
      {{500, 400, 100, 200, 300}, {100, 100, 100, 200, 300}},  // a leading run takes the first normal value
      {{100, 200, 300, 50, 10}, {100, 200, 300, 300, 300}},    // a trailing run the last one
      {{100, 300, 200, 400}, {100, 300, 300, 400}},            // ties keep the earliest subsequence
      {{0, 80, 80, 160}, {0, 80, 80, 160}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ForcedAligner::fixTimestamps(c.raw), c.fixed);
}

TEST(AlignerRules, AlignedWordJSONNeedsEveryKey) {
  const AlignedWord word{"don't", 0.08, 0.4};
  nlohmann::json json = protocol::encode(word);
  EXPECT_EQ(json, nlohmann::json::parse(R"({"text": "don't", "start": 0.08, "end": 0.4})"));
  EXPECT_EQ(protocol::decode<AlignedWord>(json), word);
  json.erase("end");
  EXPECT_FALSE(protocol::decode<AlignedWord>(json));
}

class ForcedAlignerTest : public ::testing::Test {
 protected:
  TinyAlignerPresetsScope presets;
  platform::testing::TempFolder folder{"aligner"};
  testing::TinyAlignerTowers towers = testing::tinyAlignerTowers();

  std::shared_ptr<ForcedAligner> loadCheckpoint(const std::unordered_map<std::string, mx::array>& tensors) {
    testing::writeCheckpoint(folder.path() / "checkpoint", tensors);
    auto aligner = ForcedAligner::checkpoint(folder.path() / "checkpoint", mx::float32);
    if (!aligner) {
      ADD_FAILURE() << description(aligner.error());
      return nullptr;
    }
    return *aligner;
  }
  std::string refusal(const std::unordered_map<std::string, mx::array>& tensors) {
    testing::writeCheckpoint(folder.path() / "refused", tensors);
    auto aligner = ForcedAligner::checkpoint(folder.path() / "refused", mx::float32);
    return aligner ? "loaded" : description(aligner.error());
  }
};

TEST_F(ForcedAlignerTest, CheckpointAlignmentMatchesTorchAndTheTowersItWasWrittenFrom) {
  auto aligner = loadCheckpoint(testing::checkpointTensors(towers));
  ASSERT_TRUE(aligner);
  EXPECT_EQ(aligner->bits(), std::nullopt);
  EXPECT_EQ(aligner->groupSize(), 64);
  EXPECT_FALSE(aligner->mapped());
  const std::vector<float> samples = modulatedClip(2.5);
  auto traced = aligner->trace(samples, "Hello, wide world");
  ASSERT_TRUE(traced) << traced.error().description();
  ASSERT_EQ(traced->words, (std::vector<std::string>{"Hello", "wide", "world"}));
  EXPECT_EQ(traced->inputFeatures.shape(), (mx::Shape{128, 250}));
  ASSERT_EQ(traced->audioFeatures.shape(), (mx::Shape{33, 64}));
  EXPECT_EQ(traced->timestampLogits.shape(), (mx::Shape{6, 5000}));
  // 1 + 33 pads + 1, then "Hello" "wide" "world" one byte per token, two markers each.
  ASSERT_EQ(traced->inputIDs.size(), 35u + 14 + 6);
  EXPECT_EQ(traced->inputIDs[0], ForcedAligner::kAudioStart);
  EXPECT_EQ(traced->inputIDs[34], ForcedAligner::kAudioEnd);
  EXPECT_EQ(traced->inputIDs[35], int32_t('H'));
  EXPECT_EQ(traced->inputIDs.back(), ForcedAligner::kTimestamp);
  ASSERT_EQ(traced->items.size(), 3u);
  const auto repaired = ForcedAligner::fixTimestamps(traced->rawMs);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(traced->items[i].text, traced->words[i]);
    EXPECT_DOUBLE_EQ(traced->items[i].start, repaired[2 * i] / 1000.0);
    EXPECT_DOUBLE_EQ(traced->items[i].end, repaired[2 * i + 1] / 1000.0);
    EXPECT_LE(traced->items[i].start, traced->items[i].end);
    EXPECT_LE(traced->items[i].end, 399.92);
  }

  // The same towers in memory: the loaded weights (kernels transposed back) give the same pass.
  ForcedAligner direct(towers.decoder, towers.encoder, towers.head, aligner->tokenizer, mx::float32);
  auto again = direct.trace(samples, "Hello, wide world");
  ASSERT_TRUE(again);
  EXPECT_LT(maxAbsDifference(again->timestampLogits, traced->timestampLogits), 1e-5f);
  EXPECT_EQ(again->rawMs, traced->rawMs);

  std::unordered_map<std::string, mx::array> arrays{
      {"audio", traced->audioFeatures},
      {"ids", mx::array(traced->inputIDs.begin(), {int(traced->inputIDs.size())}, mx::int32)},
      {"logits", traced->timestampLogits},
      {"raw_ms", mx::array(traced->rawMs.begin(), {int(traced->rawMs.size())}, mx::int32)},
      {"head", towers.head->weight()}};
  for (const auto& [path, value] : towers.decoder->flattened_parameters()) arrays.insert_or_assign("w." + path, value);
  mx::testing::checkWithReferenceScript("engine/offline/tests/aligner_reference.py", arrays,
                                        {{"heads", "4"}, {"kv_heads", "2"}, {"eps", "1e-6"}, {"theta", "1000000"}, {"layers", "2"}});
}

TEST_F(ForcedAlignerTest, TextsWithoutUnitsAndClipsWithoutFrames) {
  ForcedAligner aligner(towers.decoder, towers.encoder, towers.head, *[&] {
    testing::writeByteTokenizer(folder.path() / "tok");
    return ByteLevelBPE::load(folder.path() / "tok");
  }(), mx::float32);
  const std::vector<float> samples = modulatedClip(1.0);
  auto none = aligner.align(samples, " ... !? ");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto empty = aligner.trace(samples, "—");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->inputIDs.empty());
  EXPECT_EQ(empty->timestampLogits.shape(), (mx::Shape{0, 5000}));

  // Under one hop of samples there is no mel frame: the prompt has no pads, the words are still timed.
  for (size_t length : {size_t(0), size_t(100)}) {
    auto shortClip = aligner.trace(std::vector<float>(length, 0.1f), "hi there");
    ASSERT_TRUE(shortClip);
    EXPECT_EQ(shortClip->audioFeatures.shape(0), 0);
    EXPECT_EQ(shortClip->inputIDs[1], ForcedAligner::kAudioEnd);
    EXPECT_EQ(shortClip->items.size(), 2u);
  }
}

// Each refusal names its step, the file and the key, as the speech model's do.
TEST_F(ForcedAlignerTest, CheckpointRefusals) {
  const auto tensors = testing::checkpointTensors(towers);
  const auto refused = folder.path() / "refused";
  const std::string file = (refused / "model.safetensors").string();
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::optional<mx::array>>> edits;  // none: the key removed
    std::string description;
  } cases[] = {
      {"no head", {{"thinker.lm_head.weight", std::nullopt}},
       "load aligner head " + refused.string() + ": thinker.lm_head.weight is missing"},
      {"tensors of another model",
       {{"thinker.visual.z", mx::zeros({2}, mx::float32)}, {"lm_head.bias", mx::zeros({2}, mx::float32)}},
       "load aligner weights " + file + ": tensors outside the audio tower, the text model and the head: lm_head.bias, thinker.visual.z"},
      {"a head of other classes", {{"thinker.lm_head.weight", mx::zeros({4999, 64}, mx::float32)}},
       "load aligner head " + file + ": thinker.lm_head.weight has shape (4999,64), the aligner's head (5000,64)"},
      {"a misshapen text tensor", {{"thinker.model.norm.weight", mx::zeros({65}, mx::float32)}},
       "load aligner decoder weights " + file + ": thinker.model.norm.weight has shape (65), the model's parameter (64)"},
      {"a text layer past the model's", {{"thinker.model.layers.9.mlp.up_proj.weight", mx::zeros({2, 2}, mx::float32)}},
       "load aligner decoder weights " + file + ": thinker.model.layers.9.mlp.up_proj.weight names no parameter of the model"},
      {"a misshapen audio tensor", {{"thinker.audio_tower.ln_post.weight", mx::zeros({3}, mx::float32)}},
       "load aligner encoder weights " + file + ": thinker.audio_tower.ln_post.weight has shape (3)"},
  };
  // The folder's config.json, where it has one, describes the aligner's towers, by key.
  const auto presets = testing::tinyAlignerPresets();
  const auto described = [&](const std::string& edit) {
    return R"({"model_type": "qwen3_asr", "thinker_config": {"model_type": "qwen3_forced_aligner", )" + edit +
           R"("text_config": {"hidden_size": 64, "num_hidden_layers": 2, "num_attention_heads": 4, "num_key_value_heads": 2,
             "head_dim": 16, "intermediate_size": 128, "vocab_size": 152064, "rope_theta": 1000000},
           "audio_config": {"d_model": 64, "encoder_attention_heads": 4, "encoder_layers": 1, "encoder_ffn_dim": 128,
             "downsample_hidden_size": 16, "output_dim": 64, "n_window": 50, "n_window_infer": 800}}})";
  };
  ASSERT_EQ(presets.decoder.hiddenSize, 64);
  const struct {
    const char* name;
    std::string config;
    std::string description;
  } configs[] = {
      {"the presets' towers", described("\"classify_num\": 5000, "), ""},
      {"another text depth", described("").replace(described("").find("\"num_hidden_layers\": 2"), 22, "\"num_hidden_layers\": 3"),
       "read config " + (refused / "config.json").string() + ": thinker_config.text_config.num_hidden_layers is 3; the forced aligner's is 2"},
      {"another rotary base", described("").replace(described("").find("1000000"), 7, "5000000"),
       "thinker_config.text_config.rope_theta is 5000000; the forced aligner's is 1000000"},
      {"other classes", described("\"classify_num\": 4000, "), "thinker_config.classify_num is 4000; the forced aligner's is 5000"},
      {"a rotary type it does not compute", described("").replace(described("").find("\"rope_theta\""), 12, "\"rope_scaling\": {\"rope_type\": \"yarn\"}, \"rope_theta\""),
       "thinker_config.text_config.rope_scaling.rope_type is yarn"},
  };
  for (const auto& c : configs) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(refused);
    testing::writeCheckpoint(refused, tensors);
    std::ofstream(refused / "config.json") << c.config;
    auto aligner = ForcedAligner::checkpoint(refused, mx::float32);
    if (c.description.empty()) {
      EXPECT_TRUE(aligner) << description(aligner.error());
      continue;
    }
    ASSERT_FALSE(aligner);
    EXPECT_NE(description(aligner.error()).find(c.description), std::string::npos) << description(aligner.error());
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto edited = tensors;
    for (const auto& [key, value] : c.edits) {
      if (value) edited.insert_or_assign(key, *value);
      else edited.erase(key);
    }
    std::filesystem::remove_all(refused);
    testing::writeCheckpoint(refused, edited);
    auto aligner = ForcedAligner::checkpoint(refused, mx::float32);
    ASSERT_FALSE(aligner);
    EXPECT_TRUE(std::holds_alternative<ModelLoadError>(aligner.error()));
    EXPECT_EQ(description(aligner.error()).substr(0, c.description.size()), c.description);
  }

  std::filesystem::create_directories(folder.path() / "notokenizer");
  mx::save_safetensors((folder.path() / "notokenizer" / "model.safetensors").string(), tensors);
  auto noTokenizer = ForcedAligner::checkpoint(folder.path() / "notokenizer", mx::float32);
  ASSERT_FALSE(noTokenizer);
  EXPECT_TRUE(std::holds_alternative<TokenizerError>(noTokenizer.error()));
}

TEST_F(ForcedAlignerTest, HubCacheWithoutTheModelIsNotFound) {
  auto aligner = [&] {
    platform::testing::PrivateHubHome hub(folder.path() / "hf");
    return ForcedAligner::cached(mx::bfloat16);
  }();
  ASSERT_FALSE(aligner);
  EXPECT_EQ(description(aligner.error()), "Qwen/Qwen3-ForcedAligner-0.6B not found in the HuggingFace cache");
}

}  // namespace
}  // namespace tamsel::engine
