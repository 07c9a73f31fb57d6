#include "engine/model/model_loading.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/log/engine_log.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/float_file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

// Untied embeddings: the checkpoint's thinker.lm_head.weight is the head.
const Qwen3DecoderConfig kDecoder{64, 2, 4, 2, 16, 128, 32, 1e-6f, 10000.0f, false};
// The real chunking, window and mel bins with narrow widths and two layers.
constexpr AudioEncoderConfig kEncoder{128, 64, 4, 2, 128, 16, 48, 50, 800};
constexpr int kMelFrames = 150;

using platform::testing::readFloats;

std::string shapeJSON(const mx::Shape& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? "," : "") + std::to_string(shape[i]);
  return text + "]";
}

// The decoder's checkpoint keys (its parameters without the research adapters, which no published
// checkpoint has) and the encoder's.
mx::nn::ParameterList checkpointParameters(const mx::nn::Module& module) {
  mx::nn::ParameterList out;
  for (auto& [path, value] : module.flattened_parameters())
    if (!path.starts_with("research_adapters.")) out.emplace_back(path, value);
  return out;
}

// One tiny checkpoint written by the torch script for the whole suite; cases that need a changed folder
// copy it and add a shard.
class ModelLoadingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new platform::testing::TempFolder("model-loading");
    std::string decoderKeys, encoderKeys;
    for (auto& [path, value] : checkpointParameters(Qwen3Decoder(kDecoder)))
      decoderKeys += (decoderKeys.empty() ? "" : ",") + ("\"" + path + "\":" + shapeJSON(value.shape()));
    for (auto& [path, value] : checkpointParameters(Qwen3AudioEncoder(kEncoder)))
      encoderKeys += (encoderKeys.empty() ? "" : ",") + ("\"" + path + "\":" + shapeJSON(value.shape()));
    const std::string layout = "{\"decoder\":{" + decoderKeys + "},\"encoder\":{" + encoderKeys +
                             "},\"head\":[32,64],\"config\":{\"nHeads\":4,\"nLayers\":2,\"dModel\":64,\"nWindow\":50,"
                             "\"nWindowInfer\":800},\"mel_frames\":" + std::to_string(kMelFrames) + "}";
    std::ofstream(dir_->path() / "layout.json") << layout;
    const std::string command = std::string(TAMSEL_PYTHON) + " '" + platform::testing::sourcePath("engine/model/tests/checkpoint_writer.py") + "' '" +
                                (dir_->path() / "layout.json").string() + "' '" + dir_->path().string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() { delete dir_; }

  static fs::path checkpoint() { return dir_->path() / "checkpoint"; }
  // A copy of the checkpoint with one more shard holding `arrays`, named to be read last.
  fs::path withExtraShard(const std::unordered_map<std::string, mx::array>& arrays) {
    const auto copy = scratch_.path() / ("copy" + std::to_string(copies_++));
    fs::copy(checkpoint(), copy);
    mx::save_safetensors((copy / "model-00003-of-00003.safetensors").string(), arrays);
    return copy;
  }

  static inline platform::testing::TempFolder* dir_ = nullptr;
  platform::testing::TempFolder scratch_{"model-loading-case"};
  int copies_ = 0;
};

TEST_F(ModelLoadingTest, LoadsDecoderEncoderAndCache) {
  auto model = loadModel(checkpoint(), kDecoder, kEncoder, RingLayout::standard);
  ASSERT_TRUE(model) << model.error().description();

  // Decoder: every checkpoint array, in its stored type (the second shard's copy of the shared key).
  const auto expected = readFloats(dir_->path() / "decoder.f32");
  size_t offset = 0;
  for (const auto& [path, value] : checkpointParameters(*model->decoder)) {
    if (path == "lm_head.weight") continue;
    EXPECT_EQ(value.dtype(), mx::bfloat16) << path;
    const auto got = mx::astype(value, mx::float32).to_vector<float>();
    ASSERT_LE(offset + got.size(), expected.size()) << path;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + offset)) << path;
    offset += got.size();
  }
  EXPECT_EQ(offset, expected.size());
  for (const auto& [path, value] : model->decoder->flattened_parameters())
    if (path.starts_with("research_adapters.")) {
      EXPECT_EQ(mx::max(mx::abs(value)).item<float>(), 0.0f) << path << " keeps its construction value";
    }

  // The untied head is the head: logits of a row are its products with the checkpoint's head rows.
  ASSERT_TRUE(model->decoder->hasUntiedHead());
  const auto head = readFloats(dir_->path() / "head.f32");
  ASSERT_EQ(head.size(), 32u * 64u);
  std::vector<float> row(64);
  for (size_t i = 0; i < row.size(); ++i) row[i] = std::sin(float(i));
  const auto logits = mx::astype(model->decoder->lmHead(mx::array(row.data(), {1, 1, 64}, mx::float32)), mx::float32).to_vector<float>();
  ASSERT_EQ(logits.size(), 32u);
  for (size_t v = 0; v < 32; ++v) {
    double want = 0, size = 0;
    for (size_t i = 0; i < 64; ++i) want += double(head[v * 64 + i]) * row[i], size += std::abs(double(head[v * 64 + i]) * row[i]);
    EXPECT_NEAR(logits[v], want, 1e-2 * size + 1e-6) << v;  // products of bfloat16 weights in float32 or wider
  }

  // Encoder: its whole-clip output against the torch encoder on the published weights.
  const auto mel = mx::array(readFloats(dir_->path() / "mel.f32").data(), {1, 128, kMelFrames}, mx::float32);
  const auto rows = (*model->encoder)(mel);
  const auto want = readFloats(dir_->path() / "rows.f32");
  ASSERT_EQ(rows.size(), want.size());
  const auto got = rows.to_vector<float>();
  double worst = 0, scale = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    worst = std::max(worst, std::abs(double(got[i]) - want[i]));
    scale = std::max(scale, std::abs(double(want[i])));
  }
  EXPECT_LT(worst / scale, 1e-4);  // float32 layers against the float64 torch encoder, as in the encoder's own test

  const RingKVCache& cache = *model->cache;
  EXPECT_EQ(cache.layout(), RingLayout::standard);
  EXPECT_EQ(cache.nLayers(), 2);
  EXPECT_EQ(cache.nKVHeads(), 2);
  EXPECT_EQ(cache.headDim(), 16);
  EXPECT_EQ(cache.batch(), 1);
  EXPECT_EQ(cache.dtype(), mx::float16);
}

TEST_F(ModelLoadingTest, ThinkerWeightsSplitByPrefix) {
  const auto weights = loadThinkerWeights(checkpoint());
  ASSERT_TRUE(weights) << weights.error().description();
  EXPECT_EQ(weights->other.size(), 1u);
  EXPECT_TRUE(weights->other.contains("thinker.lm_head.weight"));
  EXPECT_EQ(weights->decoder.size(), checkpointParameters(Qwen3Decoder(kDecoder)).size());
  EXPECT_FALSE(weights->decoder.contains("not_a_parameter"));  // weights.SAFETENSORS is not read
  EXPECT_EQ(weights->encoder.at("conv2d2.weight").shape(), (mx::Shape{16, 3, 3, 16}));
}

TEST_F(ModelLoadingTest, ConvolutionWeightsAreRearranged) {
  // [out 2, in 3, kh 2, kw 4] with value o·1000 + i·100 + h·10 + w.
  std::vector<float> published;
  for (int o = 0; o < 2; ++o)
    for (int i = 0; i < 3; ++i)
      for (int h = 0; h < 2; ++h)
        for (int w = 0; w < 4; ++w) published.push_back(float(o * 1000 + i * 100 + h * 10 + w));
  const mx::array conv(published.data(), {2, 3, 2, 4}, mx::float32);
  const auto folder = scratch_.path() / "conv";
  fs::create_directory(folder);
  mx::save_safetensors((folder / "model.safetensors").string(),
                       {{"thinker.audio_tower.conv2d1.weight", conv},
                        {"thinker.audio_tower.conv2d1.bias", mx::ones({2})},
                        {"thinker.audio_tower.conv2d9.weight", mx::ones({2, 3, 4})},
                        {"thinker.audio_tower.conv_out.weight", conv},
                        {"thinker.model.conv2d.weight", conv}});
  const auto weights = loadThinkerWeights(folder);
  ASSERT_TRUE(weights) << weights.error().description();
  const auto& moved = weights->encoder.at("conv2d1.weight");
  ASSERT_EQ(moved.shape(), (mx::Shape{2, 2, 4, 3}));
  const auto values = moved.to_vector<float>();
  size_t n = 0;
  for (int o = 0; o < 2; ++o)
    for (int h = 0; h < 2; ++h)
      for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(values[n++], float(o * 1000 + i * 100 + h * 10 + w));
  EXPECT_EQ(weights->encoder.at("conv2d1.bias").shape(), (mx::Shape{2}));
  EXPECT_EQ(weights->encoder.at("conv2d9.weight").shape(), (mx::Shape{2, 3, 4}));
  EXPECT_EQ(weights->encoder.at("conv_out.weight").shape(), (mx::Shape{2, 3, 2, 4}));
  EXPECT_EQ(weights->decoder.at("conv2d.weight").shape(), (mx::Shape{2, 3, 2, 4}));
}

TEST_F(ModelLoadingTest, RefusalsNameTheStepAndTheTensor) {
  struct Case {
    const char* name;
    std::unordered_map<std::string, mx::array> shard;
    std::vector<std::string> inMessage;
  } cases[] = {
      {"wrong decoder shape",
       {{"thinker.model.layers.1.mlp.up_proj.weight", mx::zeros({128, 63})}},
       {"load decoder weights", "layers.1.mlp.up_proj.weight", "(128,63)"}},
      {"unknown decoder key",
       {{"thinker.model.layers.0.self_attn.bias_proj.weight", mx::zeros({4})}},
       {"load decoder weights", "layers.0.self_attn.bias_proj.weight"}},
      {"decoder layer past the configuration",
       {{"thinker.model.layers.2.input_layernorm.weight", mx::zeros({64})}},
       {"load decoder weights", "layers.2.input_layernorm.weight"}},
      {"wrong encoder shape",
       {{"thinker.audio_tower.conv2d2.weight", mx::zeros({16, 16, 3, 2})}},
       {"load encoder weights", "conv2d2.weight"}},
      {"unknown encoder key",
       {{"thinker.audio_tower.layers.0.gate.weight", mx::zeros({4})}},
       {"load encoder weights", "layers.0.gate.weight"}},
      {"wrong head shape",
       {{"thinker.lm_head.weight", mx::zeros({32, 63})}},
       {"load output head", "thinker.lm_head.weight", "(32,63)"}},
  };
  for (const auto& c : cases) {
    const auto folder = withExtraShard(c.shard);
    const auto model = loadModel(folder, kDecoder, kEncoder, RingLayout::standard);
    ASSERT_FALSE(model) << c.name;
    const std::string text = model.error().description();
    for (const auto& part : c.inMessage) EXPECT_NE(text.find(part), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(model.error().where, folder / "model-00003-of-00003.safetensors") << c.name << ": the shard is named";
  }
}

// Logits of one row through a decoder's head.
std::vector<float> headLogits(const Qwen3Decoder& decoder) {
  std::vector<float> row(size_t(decoder.config.hiddenSize));
  for (size_t i = 0; i < row.size(); ++i) row[i] = std::cos(float(i));
  const mx::array x(row.data(), {1, 1, int(row.size())}, mx::float32);
  return mx::astype(decoder.lmHead(x), mx::float32).to_vector<float>();
}

TEST_F(ModelLoadingTest, TheHeadFollowsTheTying) {
  Qwen3DecoderConfig tied = kDecoder;
  tied.tieWordEmbeddings = true;
  auto all = loadSafetensors(checkpoint());
  ASSERT_TRUE(all) << all.error().description();
  const mx::array embedding = all->at("thinker.model.embed_tokens.weight");
  const auto folderWith = [&](const std::string& name, const std::optional<mx::array>& head) {
    auto arrays = *all;
    arrays.erase("thinker.lm_head.weight");
    if (head) arrays.insert_or_assign("thinker.lm_head.weight", *head);
    const auto folder = scratch_.path() / name;
    fs::create_directory(folder);
    mx::save_safetensors((folder / "model.safetensors").string(), arrays);
    return folder;
  };
  const auto headless = folderWith("headless", std::nullopt);
  auto reference = loadModel(headless, tied, kEncoder, RingLayout::standard);
  ASSERT_TRUE(reference) << reference.error().description();
  const auto tiedLogits = headLogits(*reference->decoder);

  // Tied with a head in the files, as published: the embedding is the head, as the official code ties
  // it; a head that differs from it is said once, naming its file, and a copy is not.
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "a copy of the embedding" : "a head that differs");
    const auto folder = folderWith(copy ? "tied-copy" : "tied-other", copy ? embedding : mx::multiply(embedding, mx::array(2.0f, mx::bfloat16)));
    ::testing::internal::CaptureStderr();
    const auto model = loadModel(folder, tied, kEncoder, RingLayout::standard);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(model) << model.error().description();
    EXPECT_FALSE(model->decoder->hasUntiedHead());
    EXPECT_EQ(headLogits(*model->decoder), tiedLogits);
    if (copy) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_EQ(log, "Checkpoint: " + (folder / "model.safetensors").string() +
                         ": thinker.lm_head.weight differs from the token embedding; config.json ties them "
                         "(tie_word_embeddings true), so the embedding is the head\n");
    }
  }

  // Under the transformers-native name, as transformers 5 loads it: a tied pair whose head differs is left
  // untied (the files' head is the head), said once; a copy is the embedding.
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "a native copy of the embedding" : "a native head that differs");
    auto arrays = *all;
    arrays.erase("thinker.lm_head.weight");
    arrays.insert_or_assign("lm_head.weight", copy ? embedding : mx::multiply(embedding, mx::array(2.0f, mx::bfloat16)));
    const auto folder = scratch_.path() / (copy ? "native-copy" : "native-other");
    fs::create_directory(folder);
    mx::save_safetensors((folder / "model.safetensors").string(), arrays);
    ::testing::internal::CaptureStderr();
    const auto model = loadModel(folder, tied, kEncoder, RingLayout::standard);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(model) << model.error().description();
    EXPECT_EQ(model->decoder->hasUntiedHead(), !copy);
    EXPECT_EQ(headLogits(*model->decoder) == tiedLogits, copy);
    EXPECT_EQ(log, copy ? "" : "Checkpoint: " + (folder / "model.safetensors").string() +
                                   ": lm_head.weight differs from the token embedding; config.json ties them "
                                   "(tie_word_embeddings true), but as transformers 5 loads these names, the file's "
                                   "head is the head\n");
  }

  // Untied: the files' head, unless it is the embedding bit for bit (then one matrix serves).
  const auto untiedCopy = loadModel(folderWith("untied-copy", embedding), kDecoder, kEncoder, RingLayout::standard);
  ASSERT_TRUE(untiedCopy) << untiedCopy.error().description();
  EXPECT_FALSE(untiedCopy->decoder->hasUntiedHead());
  EXPECT_EQ(headLogits(*untiedCopy->decoder), tiedLogits);
  const auto untied = loadModel(checkpoint(), kDecoder, kEncoder, RingLayout::standard);
  ASSERT_TRUE(untied) << untied.error().description();
  EXPECT_TRUE(untied->decoder->hasUntiedHead());
  EXPECT_NE(headLogits(*untied->decoder), tiedLogits);

  // Untied without a head: refused, where it used to compute with the embedding.
  const auto refused = loadModel(headless, kDecoder, kEncoder, RingLayout::standard);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, "load output head");
  EXPECT_NE(refused.error().message.find("thinker.lm_head.weight is missing"), std::string::npos) << refused.error().message;
}

// Said on standard error and to the engine's log (the program's text log) alike.
TEST_F(ModelLoadingTest, KeysOutsideTheTowersArePutAsideInOneLine) {
  const auto folder = withExtraShard({{"thinker.talker.proj.weight", mx::zeros({2})}, {"code2wav.step", mx::zeros({1})}});
  std::vector<std::string> logged;
  EngineLog::setSink([&](const std::string& line) { logged.push_back(line); });
  ::testing::internal::CaptureStderr();
  const auto model = loadModel(folder, kDecoder, kEncoder, RingLayout::standard);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EngineLog::setSink(nullptr);
  ASSERT_TRUE(model) << model.error().description();
  const std::string line = "Checkpoint: " + folder.string() +
                           ": put aside 2 tensors outside the audio tower and the text model: code2wav.step thinker.talker.proj.weight";
  EXPECT_EQ(log, line + "\n");
  EXPECT_EQ(logged, std::vector<std::string>{line});
}

// The transformers-native names are the same tensors: the model loads as from the official layout.
TEST_F(ModelLoadingTest, TheTransformersNativeLayoutIsTheSameTensorsRenamed) {
  auto all = loadSafetensors(checkpoint());
  ASSERT_TRUE(all) << all.error().description();
  std::unordered_map<std::string, mx::array> native;
  for (const auto& [key, value] : *all) {
    std::string name = key;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"thinker.audio_tower.proj1.", "model.multi_modal_projector.linear_1."},
                                   {"thinker.audio_tower.proj2.", "model.multi_modal_projector.linear_2."},
                                   {"thinker.audio_tower.", "model.audio_tower."},
                                   {"thinker.model.", "model.language_model."},
                                   {"thinker.lm_head.", "lm_head."}})
      if (name.starts_with(from)) {
        name = to + name.substr(from.size());
        break;
      }
    native.insert_or_assign(name, value);
  }
  const auto folder = scratch_.path() / "native";
  fs::create_directory(folder);
  mx::save_safetensors((folder / "model.safetensors").string(), native);
  const auto official = loadModel(checkpoint(), kDecoder, kEncoder, RingLayout::standard);
  const auto renamed = loadModel(folder, kDecoder, kEncoder, RingLayout::standard);
  ASSERT_TRUE(official && renamed) << (renamed ? "" : renamed.error().description());
  for (const auto& [a, b] : {std::pair<const mx::nn::Module*, const mx::nn::Module*>{official->decoder.get(), renamed->decoder.get()},
                             {official->encoder.get(), renamed->encoder.get()}}) {
    const auto want = a->flattened_parameters(), got = b->flattened_parameters();
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(want[i].first, got[i].first);
      EXPECT_TRUE(mx::array_equal(want[i].second, got[i].second).item<bool>()) << want[i].first;
    }
  }
  // A key inside a tower that names no parameter is refused under the files' own name.
  mx::save_safetensors((folder / "model-2.safetensors").string(), {{"model.audio_tower.layers.0.gate.weight", mx::zeros({4})}});
  const auto refused = loadModel(folder, kDecoder, kEncoder, RingLayout::standard);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "model.audio_tower.layers.0.gate.weight names no parameter of the model");
}

// The published 0.6B's configuration as the official classes (transformers 4) write it.
const std::string official0_6B = R"({"model_type": "qwen3_asr", "thinker_config": {"audio_token_id": 151676,
    "text_config": {"hidden_size": 1024, "num_hidden_layers": 28, "num_attention_heads": 16, "num_key_value_heads": 8,
                    "head_dim": 128, "intermediate_size": 3072, "vocab_size": 151936, "rms_norm_eps": 1e-06,
                    "rope_theta": 1000000, "tie_word_embeddings": true,
                    "rope_scaling": {"rope_type": "default", "mrope_section": [24, 20, 20], "interleaved": true}},
    "audio_config": {"num_mel_bins": 128, "d_model": 896, "encoder_attention_heads": 14, "encoder_layers": 18,
                     "encoder_ffn_dim": 3584, "downsample_hidden_size": 480, "output_dim": 1024, "n_window": 50,
                     "n_window_infer": 800, "max_source_positions": 1500}}})";

std::string edited(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
  for (const auto& [from, to] : edits) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

TEST(CheckpointConfig, ReadsTheOfficialKeysAndRefusesWhatItCannotCompute) {
  const std::filesystem::path file = "/ckpt/config.json";
  const std::string& text = official0_6B;
  const auto read = parseCheckpointConfig(text, file);
  ASSERT_TRUE(read) << read.error().description();
  EXPECT_EQ(read->decoder, Qwen3DecoderConfig::qwen3ASR_0_6B);
  EXPECT_EQ(read->encoder, AudioEncoderConfig::qwen3ASR_0_6B);

  // Left out: the configuration classes' defaults (whose audio output width, 3584, is not their text width).
  // The classes' windows (100, 400) are not this engine's: given here.
  const auto defaults = parseCheckpointConfig(
      R"({"model_type": "qwen3_asr", "thinker_config": {"audio_config": {"output_dim": 4096, "n_window": 50, "n_window_infer": 800}}})",
      file);
  ASSERT_TRUE(defaults) << defaults.error().description();
  EXPECT_EQ(defaults->decoder.hiddenSize, 4096);
  EXPECT_EQ(defaults->decoder.ropeTheta, 5000000.0f);
  EXPECT_FALSE(defaults->decoder.tieWordEmbeddings);
  EXPECT_EQ(defaults->encoder.dModel, 1280);

  const auto replaced = [&](const std::string& from, const std::string& to) { return edited(text, {{from, to}}); };
  // Accepted: the rope_scaling forms the official code runs as plain RoPE for audio, other head widths
  // (the general attention path computes them), more heads per key.
  const struct {
    std::string text;
    std::function<bool(const CheckpointConfig&)> holds;
  } accepted[] = {
      {replaced("\"rope_type\": \"default\"", "\"type\": \"mrope\""), [](const auto& c) { return c.decoder.headDim == 128; }},
      {replaced("\"rope_type\": \"default\"", "\"rope_type\": \"mrope\""), [](const auto& c) { return c.decoder.headDim == 128; }},
      {replaced("\"rope_type\": \"default\", \"mrope_section\": [24, 20, 20], \"interleaved\": true", "\"type\": \"default\""),
       [](const auto& c) { return c.decoder.headDim == 128; }},
      {edited(text, {{"\"head_dim\": 128", "\"head_dim\": 64"}, {"[24, 20, 20]", "[12, 10, 10]"}}),
       [](const auto& c) { return c.decoder.headDim == 64; }},
      {edited(text, {{"\"head_dim\": 128", "\"head_dim\": 256"}, {"[24, 20, 20]", "[48, 40, 40]"}}),
       [](const auto& c) { return c.decoder.headDim == 256; }},
      {replaced("\"num_key_value_heads\": 8", "\"num_key_value_heads\": 16"), [](const auto& c) { return c.decoder.nKVHeads == 16; }},
      {replaced("\"vocab_size\": 151936", "\"vocab_size\": 152064"), [](const auto& c) { return c.decoder.vocabSize == 152064; }},
  };
  for (const auto& c : accepted) {
    const auto read = parseCheckpointConfig(c.text, file);
    ASSERT_TRUE(read) << read.error().description() << "\n" << c.text;
    EXPECT_TRUE(c.holds(*read)) << c.text;
  }
  // The transformers-native form: the towers' sections at the top.
  const auto native = parseCheckpointConfig(
      R"({"model_type": "qwen3_asr", "tie_word_embeddings": true, "text_config": {"hidden_size": 1024, "num_hidden_layers": 28,
          "num_attention_heads": 16, "num_key_value_heads": 8, "intermediate_size": 3072, "rope_theta": 1000000},
          "audio_config": {"d_model": 896, "encoder_attention_heads": 14, "encoder_layers": 18, "encoder_ffn_dim": 3584,
          "output_dim": 1024, "n_window": 50, "n_window_infer": 800}})",
      file);
  ASSERT_TRUE(native) << native.error().description();
  EXPECT_EQ(native->decoder, Qwen3DecoderConfig::qwen3ASR_0_6B);
  EXPECT_EQ(native->encoder, AudioEncoderConfig::qwen3ASR_0_6B);
  const struct {
    std::string text;
    std::string inMessage;
  } refused[] = {
      {replaced("\"qwen3_asr\"", "\"qwen3_omni\""), "model_type is \"qwen3_omni\""},
      {replaced("\"model_type\": \"qwen3_asr\",", ""), "model_type is absent"},
      {"[1, 2]", "is not a JSON object"},
      {replaced("\"hidden_size\": 1024", "\"hidden_size\": \"1024\""), "thinker_config.text_config.hidden_size is not a whole number"},
      {replaced("\"num_hidden_layers\": 28", "\"num_hidden_layers\": 0"), "thinker_config.text_config.num_hidden_layers is not"},
      {replaced("\"rope_theta\": 1000000", "\"rope_theta\": -1"), "thinker_config.text_config.rope_theta is not a positive number"},
      {replaced("\"tie_word_embeddings\": true", "\"tie_word_embeddings\": 1"), "tie_word_embeddings is not true or false"},
      {replaced("\"rope_type\": \"default\"", "\"rope_type\": \"yarn\""), "rope_scaling.rope_type is yarn"},
      {replaced("\"n_window_infer\": 800", "\"n_window_infer\": 850"), "audio_config.n_window_infer is 850; this engine computes"},
      // What a kernel, the front end or the streaming windows assume is refused here, by key.
      {replaced("\"num_mel_bins\": 128", "\"num_mel_bins\": 80"), "audio_config.num_mel_bins is 80; this engine's front end computes 128"},
      {replaced("\"n_window\": 50", "\"n_window\": 49"), "audio_config.n_window is 49; this engine computes chunks of 100"},
      {replaced("\"n_window\": 50,", "\"n_window\": 100,"), "audio_config.n_window is 100"},
      {replaced("\"num_key_value_heads\": 8", "\"num_key_value_heads\": 32"), "num_key_value_heads does not divide num_attention_heads"},
      {replaced("\"vocab_size\": 151936", "\"vocab_size\": 151000"), "vocab_size is 151000; the prompts use token ids up to 151935"},
      {replaced("\"vocab_size\": 151936", "\"vocab_size\": 18446744073709551615"), "vocab_size is not a whole number from 1 to"},
      {replaced("\"hidden_size\": 1024", "\"hidden_size\": 4294967296"), "text_config.hidden_size is not a whole number from 1 to 131072"},
      {replaced("\"head_dim\": 128", "\"head_dim\": 127"), "head_dim is odd"},
      {replaced("\"head_dim\": 128", "\"head_dim\": 64"), "mrope_section sums to 64, not half of head_dim (32)"},
      {replaced("\"mrope_section\": [24, 20, 20]", "\"mrope_section\": [24, \"20\"]"), "mrope_section is not a list of whole numbers"},
      {replaced("\"interleaved\": true", "\"interleaved\": \"yes\""), "rope_scaling.interleaved is not true or false"},
      {replaced("\"d_model\": 896,", "\"d_model\": 897,"), "encoder_attention_heads does not divide d_model"},
      {edited(text, {{"\"d_model\": 896,", "\"d_model\": 7,"}, {"\"encoder_attention_heads\": 14", "\"encoder_attention_heads\": 1"}}),
       "d_model is 7; the sinusoidal"},
      {replaced("\"output_dim\": 1024", "\"output_dim\": 2048"), "audio_config.output_dim differs"},
      {replaced("\"d_model\": 896,", "\"d_model\": 896, \"activation_function\": \"relu\","), "activation_function is relu"},
      {replaced("\"audio_config\": {", "\"audio_config\": 3, \"x\": {"), "thinker_config.audio_config is not an object"},
  };
  for (const auto& c : refused) {
    const auto failed = parseCheckpointConfig(c.text, file);
    ASSERT_FALSE(failed) << c.inMessage;
    EXPECT_EQ(failed.error().step, "read config");
    EXPECT_EQ(failed.error().where, file);
    EXPECT_NE(failed.error().message.find(c.inMessage), std::string::npos) << failed.error().message;
  }
}

// The published 0.6B's configuration as transformers 5's native class writes it (save_pretrained of
// Qwen3ASRConfig at those shapes): the rotary base only under text_config.rope_parameters, the head tied
// by the top key while the text section's own says false, every key of both sections written.
std::string native0_6B() {
  std::string layers;
  for (int i = 0; i < 28; ++i) layers += std::string(i ? ", " : "") + "\"full_attention\"";
  return R"({"audio_config": {"activation_dropout": 0.0, "activation_function": "gelu", "attention_dropout": 0.0,
      "d_model": 896, "downsample_hidden_size": 480, "dropout": 0.0, "encoder_attention_heads": 14, "encoder_ffn_dim": 3584,
      "encoder_layers": 18, "initializer_range": 0.02, "max_position_embeddings": 13, "model_type": "qwen3_asr_encoder",
      "n_window": 50, "n_window_infer": 800, "num_mel_bins": 128, "output_dim": 1024, "scale_embedding": false},
    "audio_token_id": 151676, "eos_token_id": [151643, 151645], "initializer_range": 0.02, "model_type": "qwen3_asr",
    "pad_token_id": 151645, "text_config": {"attention_bias": false, "attention_dropout": 0.0, "bos_token_id": null,
      "eos_token_id": null, "head_dim": 128, "hidden_act": "silu", "hidden_size": 1024, "initializer_range": 0.02,
      "intermediate_size": 3072, "layer_types": [)" + layers + R"(], "max_position_embeddings": 65536,
      "max_window_layers": 28, "model_type": "qwen3", "num_attention_heads": 16, "num_hidden_layers": 28,
      "num_key_value_heads": 8, "pad_token_id": null, "rms_norm_eps": 1e-06,
      "rope_parameters": {"rope_theta": 1000000.0, "rope_type": "default"}, "sliding_window": null,
      "tie_word_embeddings": false, "use_cache": true, "use_sliding_window": false, "vocab_size": 151936},
    "tie_word_embeddings": true, "timestamp_token_id": 151705, "token_classification_bias": false,
    "transformers_version": "5.27.1"})";
}


// Both generations' rotary settings: the base under rope_theta (transformers 4, the official classes) or
// under rope_parameters (transformers 5), in both only when they agree; what the engine does not compute
// refused under either key, by file and key.
TEST(CheckpointConfig, ReadsTheRotarySettingsOfBothTransformersGenerations) {
  const std::filesystem::path file = "/ckpt/config.json";
  const std::string native = native0_6B();
  const std::string officialTheta = "\"rope_theta\": 1000000,";
  const std::string nativeParameters = "\"rope_parameters\": {\"rope_theta\": 1000000.0, \"rope_type\": \"default\"},";
  const struct {
    const char* name;
    std::string text;
    float theta;            // read as
    std::string inMessage;  // or refused with
  } cases[] = {
      {"official: rope_theta only", official0_6B, 1e6f, ""},
      {"official: rope_parameters only", edited(official0_6B, {{officialTheta, nativeParameters}}), 1e6f, ""},
      {"official: both agreeing", edited(official0_6B, {{officialTheta, officialTheta + nativeParameters}}), 1e6f, ""},
      {"official: both differing",
       edited(official0_6B, {{officialTheta, officialTheta + "\"rope_parameters\": {\"rope_theta\": 5000000.0},"}}), 0,
       "thinker_config.text_config.rope_theta (1000000) and thinker_config.text_config.rope_parameters.rope_theta "
       "(5000000.0) differ"},
      {"official: neither (the class's default)", edited(official0_6B, {{officialTheta, ""}}), 5e6f, ""},
      {"official: yarn under rope_scaling", edited(official0_6B, {{"\"rope_type\": \"default\"", "\"rope_type\": \"yarn\""}}), 0,
       "thinker_config.text_config.rope_scaling.rope_type is yarn; this engine computes \"default\", \"mrope\""},
      {"official: linear under rope_scaling's old key",
       edited(official0_6B, {{"\"rope_type\": \"default\"", "\"type\": \"linear\", \"factor\": 2.0"}}), 0,
       "rope_scaling.type is linear"},
      {"official: linear under rope_parameters",
       edited(official0_6B, {{officialTheta, "\"rope_parameters\": {\"rope_type\": \"linear\", \"factor\": 2.0},"}}), 0,
       "thinker_config.text_config.rope_parameters.rope_type is linear"},
      {"official: a partial rotary factor beside", edited(official0_6B, {{officialTheta, officialTheta + "\"partial_rotary_factor\": 0.5,"}}), 0,
       "thinker_config.text_config.partial_rotary_factor is 0.5; this engine rotates whole heads (1)"},
      {"official: a whole rotary factor", edited(official0_6B, {{officialTheta, officialTheta + "\"partial_rotary_factor\": 1.0,"}}), 1e6f, ""},
      {"native: as save_pretrained writes it", native, 1e6f, ""},
      {"native: rope_theta only (older writers)", edited(native, {{nativeParameters, "\"rope_theta\": 1000000.0,"}}), 1e6f, ""},
      {"native: both agreeing", edited(native, {{nativeParameters, nativeParameters + "\"rope_theta\": 1e6,"}}), 1e6f, ""},
      {"native: both differing", edited(native, {{nativeParameters, nativeParameters + "\"rope_theta\": 10000,"}}), 0,
       "text_config.rope_theta (10000) and text_config.rope_parameters.rope_theta (1000000.0) differ"},
      {"native: neither (Qwen3Config's default)", edited(native, {{nativeParameters, ""}}), 10000.0f, ""},
      {"native: rope_parameters without a base", edited(native, {{"\"rope_theta\": 1000000.0, ", ""}}), 10000.0f, ""},
      {"native: yarn under rope_parameters", edited(native, {{"\"rope_type\": \"default\"", "\"rope_type\": \"yarn\", \"factor\": 4.0"}}), 0,
       "text_config.rope_parameters.rope_type is yarn"},
      {"native: yarn under rope_scaling", edited(native, {{nativeParameters, nativeParameters + "\"rope_scaling\": {\"rope_type\": \"yarn\"},"}}), 0,
       "text_config.rope_scaling.rope_type is yarn"},
      {"native: a partial rotary factor under rope_parameters",
       edited(native, {{"\"rope_type\": \"default\"", "\"rope_type\": \"default\", \"partial_rotary_factor\": 0.25"}}), 0,
       "text_config.rope_parameters.partial_rotary_factor is 0.25"},
      {"native: the multimodal sections", edited(native, {{"\"rope_type\": \"default\"", "\"rope_type\": \"default\", \"mrope_section\": [24, 20, 20], \"mrope_interleaved\": true"}}),
       1e6f, ""},
      {"native: sections short of half a head", edited(native, {{"\"rope_type\": \"default\"", "\"rope_type\": \"default\", \"mrope_section\": [24, 20]"}}), 0,
       "text_config.rope_parameters.mrope_section sums to 44, not half of head_dim (64)"},
      {"native: rope_parameters not an object", edited(native, {{nativeParameters, "\"rope_parameters\": 1000000,"}}), 0,
       "text_config.rope_parameters is not an object"},
      {"native: a base that is no number", edited(native, {{"\"rope_theta\": 1000000.0", "\"rope_theta\": \"1e6\""}}), 0,
       "text_config.rope_parameters.rope_theta is not a positive number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = parseCheckpointConfig(c.text, file);
    if (c.inMessage.empty()) {
      ASSERT_TRUE(read) << read.error().description();
      EXPECT_EQ(read->decoder.ropeTheta, c.theta);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().where, file);
      EXPECT_NE(read.error().message.find(c.inMessage), std::string::npos) << read.error().message;
    }
  }
}

// The other keys transformers 5 writes that change the function: read from where that form states them
// (the head's tying at the top, the text section's defaults those of Qwen3Config), or refused.
TEST(CheckpointConfig, ReadsTheNativeFormAsItsClassesDo) {
  const std::filesystem::path file = "/ckpt/config.json";
  const std::string native = native0_6B();
  const auto read = parseCheckpointConfig(native, file);
  ASSERT_TRUE(read) << read.error().description();
  EXPECT_EQ(read->decoder, Qwen3DecoderConfig::qwen3ASR_0_6B);
  EXPECT_EQ(read->encoder, AudioEncoderConfig::qwen3ASR_0_6B);

  const struct {
    const char* name;
    std::string text;
    std::function<bool(const CheckpointConfig&)> holds;
  } accepted[] = {
      {"the top key unties", edited(native, {{"\"tie_word_embeddings\": true, \"timestamp", "\"tie_word_embeddings\": false, \"timestamp"}}),
       [](const auto& c) { return !c.decoder.tieWordEmbeddings; }},
      {"the top key left out: the class ties", edited(native, {{"\"tie_word_embeddings\": true, \"timestamp", "\"timestamp"}}),
       [](const auto& c) { return c.decoder.tieWordEmbeddings; }},
      {"a sliding window the layer list leaves unused", edited(native, {{"\"use_sliding_window\": false", "\"use_sliding_window\": true"}}),
       [](const auto& c) { return c.decoder.nLayers == 28; }},
      {"text keys left out: Qwen3Config's", R"({"model_type": "qwen3_asr", "text_config": {}, "audio_config": {"output_dim": 4096}})",
       [](const auto& c) {
         return c.decoder.hiddenSize == 4096 && c.decoder.nLayers == 32 && c.decoder.ropeTheta == 10000.0f &&
                c.decoder.tieWordEmbeddings && c.encoder.dModel == 1024 && c.encoder.nWindow == 50 && c.encoder.nWindowInfer == 800;
       }},
      {"no text section: the model's text defaults", R"({"model_type": "qwen3_asr", "audio_config": {"output_dim": 2048}})",
       [](const auto& c) { return c.decoder.hiddenSize == 2048 && c.decoder.nLayers == 28 && c.decoder.nKVHeads == 8; }},
      {"a null text section: the same", R"({"model_type": "qwen3_asr", "text_config": null, "audio_config": {"output_dim": 2048}})",
       [](const auto& c) { return c.decoder.hiddenSize == 2048 && c.decoder.intermediateSize == 6144; }},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.name);
    const auto got = parseCheckpointConfig(c.text, file);
    ASSERT_TRUE(got) << got.error().description();
    EXPECT_TRUE(c.holds(*got));
  }
  const struct {
    const char* name;
    std::string text;
    std::string inMessage;
  } refused[] = {
      {"a sliding layer", edited(native, {{"[\"full_attention\", ", "[\"sliding_attention\", "}}),
       "text_config.layer_types holds \"sliding_attention\"; this engine computes \"full_attention\""},
      {"layer types of another depth", edited(native, {{"[\"full_attention\", ", "["}}), "text_config.layer_types is not a list of num_hidden_layers (28)"},
      {"a sliding window from layer 20", edited(native, {{"\"layer_types\": [", "\"x\": ["}, {"\"use_sliding_window\": false", "\"use_sliding_window\": true"},
                                                         {"\"sliding_window\": null", "\"sliding_window\": 512"}, {"\"max_window_layers\": 28", "\"max_window_layers\": 20"}}),
       "text_config.use_sliding_window is true; this engine's layers attend to the whole text"},
      {"audio rows merged at another id", edited(native, {{"\"audio_token_id\": 151676", "\"audio_token_id\": 151646"}}),
       "audio_token_id is 151646; this engine's prompts use 151676"},
      {"the official form's audio id", edited(official0_6B, {{"\"audio_token_id\": 151676", "\"audio_token_id\": 151646"}}),
       "thinker_config.audio_token_id is 151646"},
      {"another text model", edited(native, {{"\"model_type\": \"qwen3\"", "\"model_type\": \"qwen2\""}}), "text_config.model_type is qwen2"},
      {"another audio tower", edited(native, {{"\"model_type\": \"qwen3_asr_encoder\"", "\"model_type\": \"whisper\""}}),
       "audio_config.model_type is whisper"},
      {"a positional table short of a chunk", edited(native, {{"\"max_position_embeddings\": 13", "\"max_position_embeddings\": 12"}}),
       "audio_config.max_position_embeddings is not a whole number from 13"},
      {"the official table short of a chunk", edited(official0_6B, {{"\"max_source_positions\": 1500", "\"max_source_positions\": 8"}}),
       "thinker_config.audio_config.max_source_positions is not a whole number from 13"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const auto got = parseCheckpointConfig(c.text, file);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().where, file);
    EXPECT_NE(got.error().message.find(c.inMessage), std::string::npos) << got.error().message;
  }
}

// A config or shard index past its reader's limit (sparse: no disk) is refused naming its size and the limit.
TEST_F(ModelLoadingTest, AnOversizedConfigOrIndexNamesItsSizeAndTheLimit) {
  for (const char* name : {"config.json", "model.safetensors.index.json"}) {
    SCOPED_TRACE(name);
    const auto folder = scratch_.path() / (std::string("oversized-") + name);
    fs::copy(checkpoint(), folder);
    { std::ofstream(folder / name) << ""; }
    fs::resize_file(folder / name, 1'500'000'000);
    const auto loaded = std::string_view(name) == "config.json" ? readCheckpointConfig(folder).error()
                                                                : loadModel(folder, kDecoder, kEncoder, RingLayout::standard).error();
    EXPECT_EQ(loaded.where, folder / name);
    EXPECT_TRUE(loaded.message.starts_with("1500000000 bytes, larger than the ")) << loaded.message;
    EXPECT_TRUE(loaded.message.ends_with(" MiB such a file may hold; refused")) << loaded.message;
  }
}

TEST_F(ModelLoadingTest, AShardIndexNamesFilesThatMustBeThere) {
  const auto folder = scratch_.path() / "indexed";
  fs::copy(checkpoint(), folder);
  const auto index = [&](const std::string& text) { std::ofstream(folder / "model.safetensors.index.json") << text; };
  index(R"({"metadata": {"total_size": 1}, "weight_map": {"thinker.model.norm.weight": "model-00001-of-00002.safetensors",
            "thinker.lm_head.weight": "model-00002-of-00002.safetensors"}})");
  ASSERT_TRUE(loadModel(folder, kDecoder, kEncoder, RingLayout::standard));

  // A download cut short: the second shard is not there.
  fs::remove(folder / "model-00002-of-00002.safetensors");
  auto missing = loadModel(folder, kDecoder, kEncoder, RingLayout::standard);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, "check shards");
  EXPECT_EQ(missing.error().where, folder / "model-00002-of-00002.safetensors");
  EXPECT_NE(missing.error().description().find("missing (listed in model.safetensors.index.json)"), std::string::npos);

  const struct {
    const char* text;
    const char* inMessage;
  } refused[] = {
      {"not json", "no weight_map object"},
      {R"({"weight_map": ["model-00001-of-00002.safetensors"]})", "no weight_map object"},
      {R"({"weight_map": {"a": 3}})", "not a file name"},
      {R"({"weight_map": {"a": "../model-00001-of-00002.safetensors"}})", "is not a file of the folder"},
      {R"({"weight_map": {"a": ".."}})", "is not a file of the folder"},
      {R"({"weight_map": {"a": "model-00001-of-00002.safetensors\u0000x"}})", "is not a file of the folder"},
  };
  for (const auto& c : refused) {
    index(c.text);
    auto failed = loadSafetensors(folder);
    ASSERT_FALSE(failed) << c.text;
    EXPECT_EQ(failed.error().step, "read shard index") << c.text;
    EXPECT_EQ(failed.error().where, folder / "model.safetensors.index.json");
    EXPECT_NE(failed.error().message.find(c.inMessage), std::string::npos) << failed.error().message;
  }
}

TEST_F(ModelLoadingTest, AWeightTheCheckpointLacksIsZero) {
  auto all = loadSafetensors(checkpoint());
  ASSERT_TRUE(all) << all.error().description();
  all->erase("thinker.model.layers.0.mlp.up_proj.weight");
  all->erase("thinker.audio_tower.proj1.weight");
  const auto folder = scratch_.path() / "lacking";
  fs::create_directory(folder);
  mx::save_safetensors((folder / "model.safetensors").string(), *all);
  auto model = loadModel(folder, kDecoder, kEncoder, RingLayout::standard);
  ASSERT_TRUE(model) << model.error().description();
  for (const auto& [module, path] : {std::pair<mx::nn::Module*, std::string>{model->decoder.get(), "layers.0.mlp.up_proj.weight"},
                                     {model->encoder.get(), "proj1.weight"}}) {
    for (const auto& [name, value] : module->flattened_parameters()) {
      if (name != path) continue;
      EXPECT_FALSE(mx::nn::isPlaceholder(value)) << name << " can be computed with";
      EXPECT_EQ(mx::max(mx::abs(value)).item<float>(), 0.0f) << name;
    }
  }
}

TEST_F(ModelLoadingTest, UnreadableFolderOrFile) {
  const auto missing = loadSafetensors(scratch_.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, "list checkpoint folder");

  const auto empty = scratch_.path() / "empty";
  fs::create_directory(empty);
  std::ofstream(empty / "model.safetensors.json") << "{}";
  const auto none = loadSafetensors(empty);
  ASSERT_TRUE(none) << none.error().description();
  EXPECT_TRUE(none->empty());

  const auto folder = scratch_.path() / "broken";
  fs::copy(checkpoint(), folder);
  std::ofstream(folder / "model-00003-of-00003.safetensors") << "not a safetensors file";
  const auto broken = loadModel(folder, kDecoder, kEncoder, RingLayout::standard);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().step, "load safetensors");
  EXPECT_EQ(broken.error().where, folder / "model-00003-of-00003.safetensors");
}

// Sets or clears environment variables for one test, restoring them afterwards.
class Environment {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ResolveHFCachePathTest, FindsTheMainSnapshot) {
  platform::testing::TempFolder dir("hf-cache");
  // A repository with a revision file and snapshots under a root.
  const auto repository = [](const fs::path& root, const std::string& folder, const std::string& revision,
                             const std::vector<std::string>& snapshots) {
    fs::create_directories(root / folder / "refs");
    std::ofstream(root / folder / "refs" / "main", std::ios::binary) << revision;
    for (const auto& s : snapshots) fs::create_directories(root / folder / "snapshots" / s);
  };
  const auto home = dir.path() / "home", hub = dir.path() / "hub", user = dir.path() / "user", xdg = dir.path() / "xdg";
  repository(home / "hub", "models--Qwen--Qwen3-ASR-1.7B", "abc123\n", {"abc123"});
  repository(hub, "models--Qwen--Qwen3-ASR-1.7B", "def456", {"def456"});
  repository(xdg / "huggingface/hub", "models--Qwen--Qwen3-ASR-1.7B", "789abc", {"789abc"});
  repository(user / ".cache/huggingface/hub", "models--Qwen--Qwen3-ASR-1.7B", "  0123\t\r\n", {"0123"});
  repository(hub, "models--plain-model", "r1", {"r1"});
  repository(hub, "models--org--missing-snapshot", "r2", {"r1"});
  repository(hub, "models--org--dot", ".", {"x"});
  repository(hub, "models--org--dotdot", "..", {"x"});
  repository(hub, "models--org--slash", "../../../home/hub/models--Qwen--Qwen3-ASR-1.7B/snapshots/abc123", {"x"});
  repository(hub, "models--org--nested", "a/b", {"a/b"});
  repository(hub, "models--org--blank", " \n", {"x"});
  repository(hub, "models--org--nul", std::string("r1\0x", 4), {"r1"});
  repository(hub, "models--org--latin1", "r\xe9", {"r\xe9"});
  fs::create_directories(hub / "models--org--no-ref" / "snapshots" / "r1");

  // The order of the hub's own client: HF_HUB_CACHE, HF_HOME/hub, XDG_CACHE_HOME/huggingface/hub, ~/.cache.
  struct Case {
    const char* name;
    std::optional<fs::path> hfHome, hubCache, xdgCache, userHome;
    std::string repo;
    std::optional<fs::path> want;
  } cases[] = {
      {"HF_HUB_CACHE wins over HF_HOME", home, hub, xdg, user, "Qwen/Qwen3-ASR-1.7B",
       hub / "models--Qwen--Qwen3-ASR-1.7B/snapshots/def456"},
      {"HF_HOME wins over XDG_CACHE_HOME", home, std::nullopt, xdg, user, "Qwen/Qwen3-ASR-1.7B",
       home / "hub/models--Qwen--Qwen3-ASR-1.7B/snapshots/abc123"},
      {"XDG_CACHE_HOME wins over the home folder", std::nullopt, std::nullopt, xdg, user, "Qwen/Qwen3-ASR-1.7B",
       xdg / "huggingface/hub/models--Qwen--Qwen3-ASR-1.7B/snapshots/789abc"},
      {"home folder, revision trimmed", std::nullopt, std::nullopt, std::nullopt, user, "Qwen/Qwen3-ASR-1.7B",
       user / ".cache/huggingface/hub/models--Qwen--Qwen3-ASR-1.7B/snapshots/0123"},
      {"id without a slash", std::nullopt, hub, std::nullopt, user, "plain-model", hub / "models--plain-model/snapshots/r1"},
      {"snapshot missing", std::nullopt, hub, std::nullopt, user, "org/missing-snapshot", std::nullopt},
      {"no revision file", std::nullopt, hub, std::nullopt, user, "org/no-ref", std::nullopt},
      {"no repository", std::nullopt, hub, std::nullopt, user, "org/absent", std::nullopt},
      {"HF_HOME without the repository", dir.path() / "nothing", std::nullopt, xdg, user, "plain-model", std::nullopt},
      {"revision '.'", std::nullopt, hub, std::nullopt, user, "org/dot", std::nullopt},
      {"revision '..'", std::nullopt, hub, std::nullopt, user, "org/dotdot", std::nullopt},
      {"revision climbing out", std::nullopt, hub, std::nullopt, user, "org/slash", std::nullopt},
      {"revision with a slash", std::nullopt, hub, std::nullopt, user, "org/nested", std::nullopt},
      {"blank revision", std::nullopt, hub, std::nullopt, user, "org/blank", std::nullopt},
      {"revision with a NUL", std::nullopt, hub, std::nullopt, user, "org/nul", std::nullopt},
      {"revision not UTF-8", std::nullopt, hub, std::nullopt, user, "org/latin1", std::nullopt},
  };
  for (const auto& c : cases) {
    Environment env;
    const auto text = [](const std::optional<fs::path>& p) {
      return p ? std::optional<std::string>(p->string()) : std::nullopt;
    };
    env.set("HF_HOME", text(c.hfHome));
    env.set("HF_HUB_CACHE", text(c.hubCache));
    env.set("HUGGINGFACE_HUB_CACHE", std::nullopt);
    env.set("XDG_CACHE_HOME", text(c.xdgCache));
    env.set("HOME", text(c.userHome));
    EXPECT_EQ(resolveHFCachePath(c.repo), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tamsel::engine
