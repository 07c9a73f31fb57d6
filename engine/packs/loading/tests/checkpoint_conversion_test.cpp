// convertCheckpoint on the reference lane's checkpoint (tools/testing/reference: the official code's
// save_pretrained output, small shapes, both layouts; $TAMSEL_REFERENCE_FIXTURES another such folder,
// scripts/reference real's at the published 0.6B shapes): the pack road then computes what the
// checkpoint road computes, bit for bit unquantized and within a bound quantized; what it cannot convert
// it refuses by file, leaving nothing at the destination.
#include "engine/packs/loading/checkpoint_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/model/model_loading.h"
#include "engine/pack_format/aligned_safetensors.h"
#include "engine/packs/loading/test_architectures.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/float_file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::packs {
namespace {

namespace fs = std::filesystem;

const fs::path tree() { return platform::testing::sourcePath("tools/testing/reference"); }
const char* const other = std::getenv("TAMSEL_REFERENCE_FIXTURES");
const fs::path reference() { return other && *other ? fs::path(other) : tree(); }
// The tree's small shapes are no pack architecture: the tests name them one. Another folder holds a
// published size's shapes, or (scripts/reference's 1.7B: every width, fewer layers, to fit the machine)
// those shapes with fewer layers, named for the test as well.
std::optional<std::string> architecture() {
  if (!other || !*other) return "reference-small";
  const auto single = reference() / "checkpoint" / "single";
  auto config = readCheckpointConfig(fs::exists(single) ? single : reference() / "checkpoint" / "sharded");
  if (!config) return std::nullopt;  // the conversion names the fault
  for (const std::string name : {"qwen3-asr-0.6b", "qwen3-asr-1.7b"}) {
    const auto shapes = MLXPack::configurations({{"model_architecture", name}});
    if (shapes && shapes->decoder == config->decoder && shapes->encoder == config->encoder) return std::nullopt;
  }
  MLXPack::testing::addArchitecture("reference-fewer-layers", {config->decoder, config->encoder});
  return "reference-fewer-layers";
}

// What the two roads compute from the same inputs: the audio tower's rows and the first step's logits.
struct Outputs {
  std::vector<float> rows, logits;
};

Outputs outputs(Qwen3Decoder& decoder, const Qwen3AudioEncoder& encoder) {
  const auto features = platform::testing::readFloats(reference() / "weather.features.f32");
  const auto official = nlohmann::json::parse(std::ifstream(reference() / "weather.float32.json"));
  const int frames = official["frames"].get<int>();
  const mx::array rows = encoder(mx::array(features.data(), {1, 128, frames}, mx::float32));
  // The prompt without its audio rows: the decoder's own arithmetic.
  auto ids = official["prompts"]["language"]["ids"].get<std::vector<int32_t>>();
  std::erase(ids, 151676);
  const mx::array hidden = decoder.forwardCausal(decoder.embed(mx::array(ids.data(), {1, int(ids.size())}, mx::int32)));
  const int n = hidden.shape(1);
  const mx::array logits = decoder.lmHead(mx::slice(hidden, {0, n - 1, 0}, {1, n, hidden.shape(2)}));
  return {mx::astype(rows, mx::float32).to_vector<float>(), mx::astype(logits, mx::float32).to_vector<float>()};
}

double relativeError(const std::vector<float>& got, const std::vector<float>& want) {
  double worst = 0, scale = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    worst = std::max(worst, std::abs(double(got[i]) - want[i]));
    scale = std::max(scale, std::abs(double(want[i])));
  }
  return worst / scale;
}

class CheckpointConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = readCheckpointConfig(tree() / "checkpoint" / "single");
    ASSERT_TRUE(config) << config.error().description();
    MLXPack::testing::addArchitecture("reference-small", {config->decoder, config->encoder});
  }
  // The reference checkpoint in one layout, as links to its files (the real shapes' are large), with a
  // vocabulary where it has none (the pack keeps one).
  fs::path copy(const std::string& layout) {
    const auto folder = scratch.path() / ("checkpoint-" + layout + std::to_string(copies++));
    fs::create_directory(folder);
    for (const auto& entry : fs::directory_iterator(reference() / "checkpoint" / layout))
      if (entry.path().filename() != "vocab.json" && entry.path().filename() != "config.json")
        fs::create_symlink(fs::absolute(entry.path()), folder / entry.path().filename());
    fs::copy_file(reference() / "checkpoint" / layout / "config.json", folder / "config.json");
    // The native form's tokenizer.json is its vocabulary.
    if (!fs::exists(folder / "tokenizer.json")) {
      std::ofstream(folder / "vocab.json") << R"({"a": 0})";
      std::ofstream(folder / "merges.txt") << "#version: 0.2\n";
    }
    return folder;
  }
  platform::testing::TempFolder scratch{"checkpoint-conversion"};
  int copies = 0;
};

TEST_F(CheckpointConversion, ThePackRoadComputesWhatTheCheckpointRoadComputes) {
  // "untied": a head of its own beside the embedding, which the pack carries; "published": a tied head
  // beside the embedding, which it does not; "native": transformers 5's names and configuration (and
  // in scripts/reference's folders its tokenizer.json); "native-head": a head of its own beside the
  // tied configuration, which the native class reads as the head, and so does the pack.
  for (const std::string layout : {"single", "sharded", "untied", "published", "native", "native-head"}) {
    SCOPED_TRACE(layout);
    if (reference() != tree() && !fs::exists(reference() / "checkpoint" / layout)) continue;  // some forms there
    const auto checkpoint = copy(layout);
    auto direct = loadCheckpoint(checkpoint, RingLayout::standard);
    ASSERT_TRUE(direct) << direct.error().description();
    const Outputs want = outputs(*direct->decoder, *direct->encoder);

    // Unquantized: the same stored arrays, the same arithmetic.
    const auto plain = scratch.path() / ("plain-" + layout);
    auto converted = convertCheckpoint(checkpoint, plain,
                                       {.decoderQuant = *DecoderQuantization::parse("none"), .encoderQuant = std::nullopt,
                                        .architecture = architecture()});
    ASSERT_TRUE(converted) << converted.error().description();
    EXPECT_TRUE(fs::is_regular_file(plain / "vocab.json"));
    EXPECT_TRUE(fs::is_regular_file(plain / "merges.txt"));
    auto pack = MLXPack::load(plain);
    ASSERT_TRUE(pack) << describe(pack.error());
    EXPECT_EQ(pack->decoderQuant.description(), "none");
    const Outputs got = outputs(*pack->model.decoder, *pack->model.encoder);
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.logits, want.logits);
    fs::remove_all(plain);

    // The pack format's quantized forms: 8-bit affine (the shipping form) and 4-bit group 128. The error is
    // the quantizer's step against a group's range (2^-8, 2^-4 of it per weight) carried through the
    // layers; random normal weights are the quantizer's worst case, so the 4-bit bound says only that the
    // pack computes the checkpoint's function roughly (trained weights would be closer). The small decoder
    // (8 wide) has no quantized form (groups of 32 to 128 inputs): there it stays as stored and its logits
    // stay exact. Measured, small shapes, the 0.6B's, then the 1.7B's widths with 6 layers a side: rows
    // 0.0053, 0.014 and 0.016 (8), 0.11, 0.25 and 0.3 (4g128); logits 0.037 and 0.032 (8), 0.43 and 0.59
    // (4g128).
    const bool decoderQuantizable = direct->decoder->config.hiddenSize >= 128;
    struct Form {
      std::string text;
      double rows, logits;
    };
    for (const auto& [text, rowBound, logitBound] : std::vector<Form>{{"8", 0.05, 0.1}, {"4g128", 0.5, 0.9}}) {
      SCOPED_TRACE(text);
      const auto quantized = scratch.path() / ("q" + text + "-" + layout);
      const auto format = DecoderQuantization::Format::parse(text);
      ASSERT_TRUE(format);
      converted = convertCheckpoint(checkpoint, quantized,
                                    {.decoderQuant = *DecoderQuantization::parse(decoderQuantizable ? text : "none"),
                                     .encoderQuant = *format, .architecture = architecture()});
      ASSERT_TRUE(converted) << converted.error().description();
      auto loaded = MLXPack::load(quantized);
      ASSERT_TRUE(loaded) << describe(loaded.error());
      ASSERT_TRUE(loaded->encoderQuant);
      EXPECT_EQ(loaded->encoderQuant->description(), text);
      const Outputs close = outputs(*loaded->model.decoder, *loaded->model.encoder);
      const double rows = relativeError(close.rows, want.rows), logits = relativeError(close.logits, want.logits);
      std::printf("%s %s: rows %.2g, logits %.2g\n", layout.c_str(), text.c_str(), rows, logits);
      EXPECT_LT(rows, rowBound);
      if (decoderQuantizable) {
        EXPECT_LT(logits, logitBound);
      } else {
        EXPECT_EQ(close.logits, want.logits);
      }
      fs::remove_all(quantized);
    }
    if (!decoderQuantizable) {
      // A decoder format its widths cannot take is refused, naming config.json and the key.
      const auto refused = convertCheckpoint(checkpoint, scratch.path() / ("q8-decoder-" + layout),
                                             {.architecture = architecture()});
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().step, "read config");
      EXPECT_EQ(refused.error().where, checkpoint / "config.json");
      EXPECT_NE(refused.error().message.find("hidden_size is 8; the decoder's attention quantization (8) takes groups of 64"),
                std::string::npos)
          << refused.error().description();
      EXPECT_FALSE(fs::exists(scratch.path() / ("q8-decoder-" + layout)));
    }
  }
}

// The pack users run (the shipping form: 8-bit decoder and encoder, affine, groups of 64) against the
// official code's float32 outputs on the clips (tools/reference/fixtures.py), along the pack road's own
// chain: its rows from the official features, the official prompt's ids around them, the first step's
// largest logits, and 20 greedy steps each on the official tokens before it. Its floating parameters (the
// norms, the groups' scales and biases) are computed in float32, as the official outputs are, so that
// the difference is the 8-bit codes' alone. The bounds (scripts/reference's header): a dequantized weight
// lies within half a step of the stored one, a step being its 64-weight group's range over 255, about
// 1/52 of a normal group's deviation (range 4.9 of them); spread evenly over that half step the error is
// ε = step/√12 = 0.0056 of the weights' deviation in every matrix. On scripts/reference ci's 128-wide
// model the first step's largest logits move by 3ε (0.0155 to 0.0169 of the largest, measured) and the
// audio tower's rows by 3ε (0.017). The codes are the same on every machine (one deterministic
// quantizer), so those figures move only by float32's rounding, some 1e-6: the bounds are 3.4ε (0.019)
// and 3.6ε (0.02), where one bfloat16 step too high in one layer's scales took the logits to 0.020 to
// 0.037. A greedy choice whose official top two lie further apart than the logits' bound is the
// official one; within it, the pack's logit of the official choice lies within the bound of its own top.
// The tree's small decoder (8 wide) has no 8-bit form: this runs on scripts/reference ci's folder.
TEST_F(CheckpointConversion, TheShippingPackAgreesWithTheOfficialCode) {
  if (reference() == tree()) GTEST_SKIP() << "the tree's small decoder is left unquantized (8 wide)";
  const auto single = reference() / "checkpoint" / "single";
  auto config = readCheckpointConfig(single);
  ASSERT_TRUE(config) << config.error().description();
  if (config->decoder.hiddenSize < 128) GTEST_SKIP() << "the decoder is left unquantized under 128 wide";
  const auto out = scratch.path() / "shipping";
  const auto converted = convertCheckpoint(copy("single"), out, {.architecture = architecture()});
  ASSERT_TRUE(converted) << converted.error().description();
  auto pack = MLXPack::load(out);
  ASSERT_TRUE(pack) << describe(pack.error());
  EXPECT_EQ(pack->decoderQuant.description(), "8");
  ASSERT_TRUE(pack->encoderQuant);
  EXPECT_EQ(pack->encoderQuant->description(), "8");
  // The floating arrays in float32; the codes stay.
  for (mx::nn::Module* module : {static_cast<mx::nn::Module*>(pack->model.decoder.get()),
                                 static_cast<mx::nn::Module*>(pack->model.encoder.get())}) {
    mx::nn::ParameterList converted;
    for (auto& [name, value] : module->flattened_parameters())
      if (mx::issubdtype(value.dtype(), mx::floating)) converted.emplace_back(name, mx::astype(value, mx::float32));
    module->update(converted, mx::nn::Verify::noUnusedKeys);
  }
  Qwen3Decoder& decoder = *pack->model.decoder;
  const Qwen3AudioEncoder& encoder = *pack->model.encoder;
  constexpr double kBound = 0.019, kRowBound = 0.02;
  constexpr int32_t kAudioPad = 151676;
  for (const std::string clip : {"weather", "meeting", "short", "long"}) {
    SCOPED_TRACE(clip);
    const auto official = nlohmann::json::parse(std::ifstream(reference() / (clip + ".float32.json")));
    const int frames = official["frames"].get<int>();
    const auto features = platform::testing::readFloats(reference() / (clip + ".features.f32"));
    const mx::array rows = encoder(mx::array(features.data(), {1, 128, frames}, mx::float32));
    const int audioRows = official["audio_rows"].get<int>();
    ASSERT_EQ(rows.shape(), (mx::Shape{1, audioRows, int(decoder.config.hiddenSize)}));
    std::vector<float> wantRows;
    for (const auto& row : official["rows"]) for (const auto& v : row) wantRows.push_back(v.get<float>());
    const double rowError = relativeError(mx::astype(rows, mx::float32).to_vector<float>(), wantRows);
    EXPECT_LT(rowError, kRowBound) << "audio-tower rows";
    for (const auto& [prompt, want] : official["prompts"].items()) {
      SCOPED_TRACE(prompt);
      const auto ids = want["ids"].get<std::vector<int32_t>>();
      const auto firstPad = std::ranges::find(ids, kAudioPad) - ids.begin();
      ASSERT_EQ(std::ranges::count(ids, kAudioPad), audioRows);
      const auto lastLogits = [&](const std::vector<int32_t>& sequence) {
        const mx::array tokens = decoder.embed(mx::array(sequence.data(), {1, int(sequence.size())}, mx::int32));
        const mx::array before = mx::slice(tokens, {0, 0, 0}, {1, int(firstPad), tokens.shape(2)});
        const mx::array after = mx::slice(tokens, {0, int(firstPad) + audioRows, 0}, {1, int(sequence.size()), tokens.shape(2)});
        const mx::array hidden = decoder.forwardCausal(mx::concatenate({before, mx::astype(rows, tokens.dtype()), after}, 1));
        const int n = hidden.shape(1);
        return mx::astype(mx::reshape(decoder.lmHead(mx::slice(hidden, {0, n - 1, 0}, {1, n, hidden.shape(2)})), {-1}),
                          mx::float32)
            .to_vector<float>();
      };
      const auto greedy = want["greedy"].get<std::vector<int32_t>>();
      const auto margins = want["margins"].get<std::vector<double>>();
      const auto stepIDs = want["step_ids"].get<std::vector<std::vector<int>>>();
      const auto stepWant = want["step_logits"].get<std::vector<std::vector<float>>>();
      const auto topIDs = want["top_ids"].get<std::vector<int>>();
      const auto topLogits = want["top_logits"].get<std::vector<float>>();
      const double tolerance = kBound * std::abs(double(topLogits[0]));
      std::vector<int32_t> sequence = ids;
      double firstError = 0, stepError = 0;
      int agreed = 0, decided = 0;
      for (size_t step = 0; step < greedy.size(); ++step) {
        const auto logits = lastLogits(sequence);
        if (step == 0) {
          std::vector<float> got;
          for (const int id : topIDs) got.push_back(logits[size_t(id)]);
          firstError = relativeError(got, topLogits);
          EXPECT_LT(firstError, kBound) << "first-step logits";
        }
        std::vector<float> got;
        for (const int id : stepIDs[step]) got.push_back(logits[size_t(id)]);
        const double error = relativeError(got, stepWant[step]);
        stepError = std::max(stepError, error);
        EXPECT_LT(error, kBound) << "step " << step << "'s largest logits";
        const int32_t choice = int32_t(std::ranges::max_element(logits) - logits.begin());
        if (margins[step] > tolerance) {
          ++decided;
          EXPECT_EQ(choice, greedy[step]) << "step " << step << ": the official choice is ahead by " << margins[step];
        } else {
          EXPECT_LE(double(logits[size_t(choice)]) - logits[size_t(greedy[step])], tolerance)
              << "step " << step << ": pack " << choice << ", official " << greedy[step];
        }
        agreed += choice == greedy[step];
        sequence.push_back(greedy[step]);
      }
      std::printf("shipping pack %s %s: rows %.2g, logits %.3g (steps %.3g; bound %.3g), greedy %d of %zu (%d decided)\n",
                  clip.c_str(), prompt.c_str(), rowError, firstError, stepError, kBound, agreed, greedy.size(), decided);
    }
  }
}

TEST_F(CheckpointConversion, RefusalsNameTheFileAndLeaveNothing) {
  const auto editConfig = [](const fs::path& folder, const std::function<void(nlohmann::json&)>& edit) {
    auto config = nlohmann::json::parse(std::ifstream(folder / "config.json"));
    edit(config);
    std::ofstream(folder / "config.json", std::ios::trunc) << config.dump(2);
  };
  struct Case {
    std::string name;
    std::function<fs::path()> make;  // the checkpoint folder
    std::optional<std::string> architecture;
    std::string step, file, inMessage;
    // The tree's small decoder (8 wide) has no 8-bit form: unquantized but where that is the refusal.
    DecoderQuantization decoderQuant = *DecoderQuantization::parse("none");
  };
  const std::vector<Case> cases{
      {"shapes of no pack architecture", [&] { return copy("single"); }, std::nullopt, "check shapes", "config.json",
       "neither the published 0.6B's nor the 1.7B's"},
      {"another architecture's shapes", [&] { return copy("single"); }, "qwen3-asr-0.6b", "check shapes", "config.json",
       "not those of the pack architecture qwen3-asr-0.6b"},
      {"a config.json the engine cannot run",
       [&] {
         const auto folder = copy("single");
         editConfig(folder, [](nlohmann::json& c) { c["thinker_config"]["audio_config"]["num_mel_bins"] = 80; });
         return folder;
       },
       "reference-small", "read config", "config.json", "num_mel_bins is 80"},
      {"unknown model_type",
       [&] {
         const auto folder = copy("single");
         editConfig(folder, [](nlohmann::json& c) { c["model_type"] = "whisper"; });
         return folder;
       },
       "reference-small", "read config", "config.json", "model_type is \"whisper\""},
      {"no vocabulary",
       [&] {
         const auto folder = copy("single");
         fs::remove(folder / "vocab.json");
         return folder;
       },
       "reference-small", "read vocabulary", "vocab.json", "missing (and no tokenizer.json beside it)"},
      // The tree's small text (8 wide) under the shipping decoder's groups of 64 inputs.
      {"widths the 8-bit groups do not divide", [&] { return copy("single"); }, "reference-small", "read config",
       "config.json", "thinker_config.text_config.hidden_size is 8; the decoder's attention quantization (8) takes "
                      "groups of 64 inputs, which do not divide it", DecoderQuantization::shipping},
      {"no rotary base",
       [&] {
         const auto folder = copy("single");
         editConfig(folder, [](nlohmann::json& c) { c["thinker_config"]["text_config"].erase("rope_theta"); });
         return folder;
       },
       "reference-small", "check shapes", "config.json",
       "thinker_config.text_config.rope_theta is absent, so its class computes with 5000000, and the pack "
       "architecture reference-small with 1000000"},
      {"a native folder without a rotary base",
       [&] {
         const auto folder = copy("native");
         editConfig(folder, [](nlohmann::json& c) { c["text_config"]["rope_parameters"].erase("rope_theta"); });
         return folder;
       },
       "reference-small", "check shapes", "config.json",
       "text_config.rope_parameters.rope_theta is absent, so its class computes with 10000, and the pack "
       "architecture reference-small with 1000000"},
      {"missing shard",
       [&] {
         const auto folder = copy("sharded");
         fs::remove(folder / "model-00002-of-00002.safetensors");
         return folder;
       },
       "reference-small", "check shards", "model-00002-of-00002.safetensors", "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checkpoint = c.make();
    const auto out = scratch.path() / ("refused-" + std::to_string(copies));
    const auto refused = convertCheckpoint(checkpoint, out, {.decoderQuant = c.decoderQuant, .architecture = c.architecture});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().step, c.step);
    EXPECT_EQ(refused.error().where, checkpoint / c.file);
    EXPECT_NE(refused.error().message.find(c.inMessage), std::string::npos) << refused.error().description();
    EXPECT_FALSE(fs::exists(out));
  }
  // An existing destination is never written into.
  const auto taken = scratch.path() / "taken";
  fs::create_directory(taken);
  const auto refused = convertCheckpoint(copy("single"), taken, {.architecture = "reference-small"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "already exists");
  EXPECT_TRUE(fs::is_empty(taken));
}

// The published forms: the head tensor beside the embedding, in one file or in a shard the index lists.
// A copy of the embedding (tied, as published) makes today's pack; a head of its own (untied, differing)
// is carried in the pack as "decoder.lm_head.weight" and used: the pack road's logits are the checkpoint
// road's, bit for bit.
TEST_F(CheckpointConversion, AHeadBesideTheEmbeddingIsTiedOrCarried) {
  for (const bool own : {false, true}) {
    for (const std::string layout : {"single", "sharded"}) {
      SCOPED_TRACE(std::string(own ? "untied, " : "tied, ") + layout);
      const auto checkpoint = copy(layout);
      auto arrays = loadSafetensors(checkpoint);
      ASSERT_TRUE(arrays) << arrays.error().description();
      const mx::array embedding = arrays->at("thinker.model.embed_tokens.weight");
      const mx::array head = own ? mx::multiply(embedding, mx::array(2.0f, embedding.dtype())) : embedding;
      mx::save_safetensors((checkpoint / "model-head.safetensors").string(), {{"thinker.lm_head.weight", head}});
      if (layout == "sharded") {
        auto index = nlohmann::json::parse(std::ifstream(checkpoint / "model.safetensors.index.json"));
        fs::remove(checkpoint / "model.safetensors.index.json");  // a link: replaced, not written through
        index["weight_map"]["thinker.lm_head.weight"] = "model-head.safetensors";
        std::ofstream(checkpoint / "model.safetensors.index.json") << index.dump();
      }
      if (own) {
        auto config = nlohmann::json::parse(std::ifstream(checkpoint / "config.json"));
        config["thinker_config"]["text_config"]["tie_word_embeddings"] = false;
        std::ofstream(checkpoint / "config.json", std::ios::trunc) << config.dump(2);
      }
      auto direct = loadCheckpoint(checkpoint, RingLayout::standard);
      ASSERT_TRUE(direct) << direct.error().description();
      EXPECT_EQ(direct->decoder->hasUntiedHead(), own);
      const Outputs want = outputs(*direct->decoder, *direct->encoder);

      const auto out = scratch.path() / ("head-" + std::to_string(copies));
      auto converted = convertCheckpoint(checkpoint, out,
                                         {.decoderQuant = *DecoderQuantization::parse("none"), .encoderQuant = std::nullopt,
                                          .architecture = architecture()});
      ASSERT_TRUE(converted) << converted.error().description();
      auto file = AlignedSafetensors::header(out / "model.safetensors");
      ASSERT_TRUE(file);
      EXPECT_EQ(file->contains("decoder.lm_head.weight"), own);
      auto pack = MLXPack::load(out);
      ASSERT_TRUE(pack) << describe(pack.error());
      EXPECT_EQ(pack->model.decoder->hasUntiedHead(), own);
      const Outputs got = outputs(*pack->model.decoder, *pack->model.encoder);
      EXPECT_EQ(got.logits, want.logits);
      EXPECT_EQ(got.rows, want.rows);
    }
  }
}

// The transformers-native form's vocabulary: tokenizer.json in place of vocab.json and merges.txt.
TEST_F(CheckpointConversion, ATokenizerFileGivesThePacksVocabulary) {
  const auto checkpoint = copy("single");
  fs::remove(checkpoint / "vocab.json");
  fs::remove(checkpoint / "merges.txt");
  std::ofstream(checkpoint / "tokenizer.json")
      << R"({"model": {"type": "BPE", "vocab": {"a": 0, "b": 1, "ab": 2}, "merges": ["a b", ["ab", "b"]]}})";
  const auto out = scratch.path() / "from-tokenizer";
  const auto converted = convertCheckpoint(checkpoint, out, {.decoderQuant = *DecoderQuantization::parse("none"),
                                                             .encoderQuant = std::nullopt, .architecture = architecture()});
  ASSERT_TRUE(converted) << converted.error().description();
  EXPECT_EQ(nlohmann::json::parse(std::ifstream(out / "vocab.json")), nlohmann::json::parse(R"({"a": 0, "b": 1, "ab": 2})"));
  std::stringstream merges;
  merges << std::ifstream(out / "merges.txt").rdbuf();
  EXPECT_EQ(merges.str(), "#version: 0.2\na b\nab b\n");
  for (const auto& entry : fs::directory_iterator(scratch.path()))
    EXPECT_EQ(entry.path().filename().string().find(".vocabulary-"), std::string::npos) << "the staged vocabulary is removed";

  std::ofstream(checkpoint / "tokenizer.json", std::ios::trunc) << R"({"model": {"type": "Unigram", "vocab": [["a", 0]]}})";
  const auto refused = convertCheckpoint(checkpoint, scratch.path() / "refused-tokenizer",
                                         {.decoderQuant = *DecoderQuantization::parse("none"), .architecture = architecture()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, "read vocabulary");
  EXPECT_EQ(refused.error().where, checkpoint / "tokenizer.json");
}

}  // namespace
}  // namespace tamsel::engine::packs
