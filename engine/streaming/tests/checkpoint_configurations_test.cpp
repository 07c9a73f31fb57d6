// Configurations the official classes can save, each through every road a checkpoint folder takes: read
// (config.json), loaded (the checkpoint road, with the shipping quantization and the fused paths that
// InferenceService::load sets), dictated (a streaming session over a clip), transcribed whole (the
// whole-clip road) and converted (a pack, loaded and transcribed). Each either runs through without a
// check failing or is refused at load, in words naming config.json and the key: by every road, by the
// roads that quantize (the resident road, InferenceService::load from the hub's cache, and the
// converter), or by the converter alone (a file without a rotary base, which the checkpoint roads compute
// with its class's default, as the class does).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/model/model_loading.h"
#include "engine/offline/offline_asr.h"
#include "engine/packs/loading/checkpoint_conversion.h"
#include "engine/packs/loading/test_architectures.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/tests/tiny_service.h"
#include "platform/testing/private_hub_home.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

// A narrow member of the family: one layer a side, the real vocabulary (the prompts' ids), bins, windows.
nlohmann::json tinyConfig(int64_t headDim) {
  return {{"model_type", "qwen3_asr"},
          {"thinker_config",
           {{"text_config",
             {{"hidden_size", 64}, {"num_hidden_layers", 1}, {"num_attention_heads", 4}, {"num_key_value_heads", 2},
              {"head_dim", headDim}, {"intermediate_size", 128}, {"vocab_size", 151936}, {"tie_word_embeddings", true},
              {"rope_theta", 1000000},
              {"rope_scaling", {{"rope_type", "default"}, {"mrope_section", {headDim / 2}}, {"interleaved", true}}}}},
            {"audio_config",
             {{"num_mel_bins", 128}, {"d_model", 64}, {"encoder_attention_heads", 4}, {"encoder_layers", 1},
              {"encoder_ffn_dim", 128}, {"downsample_hidden_size", 8}, {"output_dim", 64}, {"n_window", 50},
              {"n_window_infer", 800}}}}}};
}

// A folder in the published form: every tensor of both towers (seeded random values), the head beside
// the embedding as a copy, config.json and a vocabulary.
void writeCheckpoint(const fs::path& folder, const CheckpointConfig& config, const nlohmann::json& text) {
  fs::create_directories(folder);
  std::ofstream(folder / "config.json") << text.dump(2);
  std::ofstream(folder / "vocab.json") << R"({"a": 0, "b": 1, "ab": 2})";
  Qwen3Decoder decoder(config.decoder);
  Qwen3AudioEncoder encoder(config.encoder);
  testing::randomize(decoder, 3);
  testing::randomize(encoder, 4);
  std::unordered_map<std::string, mx::array> tensors;
  for (auto& [path, value] : decoder.flattened_parameters())
    if (!path.starts_with("research_adapters.")) tensors.insert_or_assign("thinker.model." + path, value);
  for (auto& [path, value] : encoder.flattened_parameters()) {
    const bool conv = path.find("conv2d") != std::string::npos && path.ends_with(".weight") && value.ndim() == 4;
    tensors.insert_or_assign("thinker.audio_tower." + path, conv ? mx::transpose(value, {0, 3, 1, 2}) : value);
  }
  // Tied: a copy of the embedding, as published; untied: a head of its own.
  const mx::array embedding = tensors.at("thinker.model.embed_tokens.weight");
  tensors.insert_or_assign("thinker.lm_head.weight",
                           config.decoder.tieWordEmbeddings ? embedding : mx::multiply(embedding, mx::array(-1.5f)));
  mx::save_safetensors((folder / "model.safetensors").string(), tensors);
}

class CheckpointConfigurations : public ::testing::Test {
 protected:
  // A streaming dictation of the clip and a whole-clip transcription, on towers loaded from the folder.
  void runs(const std::shared_ptr<Qwen3Decoder>& decoder, const std::shared_ptr<Qwen3AudioEncoder>& encoder,
            const fs::path& vocab, bool streaming) {
    const auto clip = testing::noise(24000, 5);
    if (streaming) {
      ::testing::internal::CaptureStderr();
      auto service = InferenceService::make({decoder, encoder}, {.vocab = vocab, .fuseProjections = true, .fuseEncoder = true},
                                            platform::Clock::monotonic());
      ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(service) << description(service.error());
      (*service)->makeTracker = [] { return testing::alwaysVoicedTracker(); };
      const auto id = (*service)->createSession(std::nullopt, std::nullopt, std::nullopt);
      ASSERT_TRUE(id);
      for (size_t at = 0; at < clip.size(); at += 3200) ASSERT_TRUE((*service)->append(*id, std::span(clip).subspan(at, 3200), 16000));
      ASSERT_TRUE((*service)->finish(*id));
    }
    auto offline = OfflineASR::make(decoder, encoder, std::nullopt, std::nullopt, vocab);
    ASSERT_TRUE(offline) << description(offline.error());
    ASRWork work;
    const auto whole = (*offline)->decode({{(*offline)->encode(clip, work), std::nullopt, 6}}, nullptr, work);
    ASSERT_TRUE(whole);
  }
  platform::testing::TempFolder scratch{"checkpoint-configurations"};
};

TEST_F(CheckpointConfigurations, EachRunsOnEveryRoadOrIsRefusedAtLoad) {
  using Edit = std::function<void(nlohmann::json&)>;
  const auto text = [](nlohmann::json& c) -> nlohmann::json& { return c["thinker_config"]["text_config"]; };
  const auto audio = [](nlohmann::json& c) -> nlohmann::json& { return c["thinker_config"]["audio_config"]; };
  // Which roads refuse a case.
  enum class Refused { everywhere, whereQuantized, byPacks };
  const struct Case {
    std::string name;
    int64_t headDim;
    Edit edit;
    std::string refusal;  // empty: runs
    Refused by = Refused::everywhere;
  } cases[] = {
      {"head_dim 128", 128, [](nlohmann::json&) {}, ""},
      {"head_dim 64", 64, [](nlohmann::json&) {}, ""},
      {"head_dim 256", 256, [](nlohmann::json&) {}, ""},
      {"head_dim 16", 16, [](nlohmann::json&) {}, ""},
      {"one key head, \"mrope\"", 128,
       [&](nlohmann::json& c) {
         text(c)["num_key_value_heads"] = 1;
         text(c)["rope_scaling"] = {{"type", "mrope"}, {"mrope_section", {24, 20, 20}}};
       },
       ""},
      {"fused audio layers", 128,
       [&](nlohmann::json& c) {
         audio(c)["d_model"] = 256;
         audio(c)["encoder_attention_heads"] = 4;
       },
       ""},
      {"a head of its own", 128, [&](nlohmann::json& c) { text(c)["tie_word_embeddings"] = false; }, ""},
      {"mel bins 80", 128, [&](nlohmann::json& c) { audio(c)["num_mel_bins"] = 80; }, "audio_config.num_mel_bins is 80"},
      {"odd window", 128, [&](nlohmann::json& c) { audio(c)["n_window"] = 51; }, "audio_config.n_window is 51"},
      {"the classes' windows", 128,
       [&](nlohmann::json& c) {
         audio(c)["n_window"] = 100;
         audio(c)["n_window_infer"] = 400;
       },
       "audio_config.n_window is 100"},
      {"more key heads than heads", 128, [&](nlohmann::json& c) { text(c)["num_key_value_heads"] = 8; },
       "num_key_value_heads does not divide num_attention_heads"},
      {"vocabulary without the ASR tokens", 128, [&](nlohmann::json& c) { text(c)["vocab_size"] = 1000; },
       "text_config.vocab_size is 1000"},
      {"audio heads that do not divide", 128, [&](nlohmann::json& c) { audio(c)["encoder_attention_heads"] = 3; },
       "encoder_attention_heads does not divide d_model"},
      {"sections of another head width", 64, [&](nlohmann::json& c) { text(c)["rope_scaling"]["mrope_section"] = {24, 20, 20}; },
       "mrope_section sums to 64"},
      {"a text width the 8-bit groups do not divide", 128,
       [&](nlohmann::json& c) {
         text(c)["hidden_size"] = 96;
         audio(c)["output_dim"] = 96;
       },
       "thinker_config.text_config.hidden_size is 96; the decoder's attention quantization (8) takes groups of 64 inputs",
       Refused::whereQuantized},
      {"an MLP width the 8-bit groups do not divide", 128, [&](nlohmann::json& c) { text(c)["intermediate_size"] = 160; },
       "thinker_config.text_config.intermediate_size is 160; the decoder's MLP quantization (8)", Refused::whereQuantized},
      {"no rotary base", 128, [&](nlohmann::json& c) { text(c).erase("rope_theta"); },
       "thinker_config.text_config.rope_theta is absent, so its class computes with 5000000", Refused::byPacks},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto json = tinyConfig(c.headDim);
    c.edit(json);
    const auto folder = scratch.path() / ("case-" + std::to_string(&c - cases));
    const auto config = parseCheckpointConfig(json.dump(), folder / "config.json");
    const auto out = scratch.path() / ("pack-" + std::to_string(&c - cases));
    const std::string architecture = "configuration-" + std::to_string(&c - cases);
    if (c.by == Refused::everywhere && !c.refusal.empty()) {
      fs::create_directories(folder);
      std::ofstream(folder / "config.json") << json.dump(2);
      const auto loaded = loadCheckpoint(folder, RingLayout::standard);
      const auto converted = packs::convertCheckpoint(folder, out);
      ASSERT_FALSE(loaded);
      ASSERT_FALSE(converted);
      for (const auto& refused : {loaded.error(), ModelLoadError{converted.error().step, converted.error().where,
                                                                 converted.error().message}}) {
        EXPECT_EQ(refused.step, "read config");
        EXPECT_EQ(refused.where, folder / "config.json");
        EXPECT_NE(refused.message.find(c.refusal), std::string::npos) << refused.message;
      }
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_TRUE(config) << config.error().description();
    if (c.by != Refused::everywhere && !c.refusal.empty()) {
      // The resident road from a hub cache of its own (the published repository's layout), and the
      // converter, named an architecture of the file's shapes with the published base.
      const auto hub = scratch.path() / ("hub-" + std::to_string(&c - cases));
      const auto repository = hub / "hub" / "models--Qwen--Qwen3-ASR-0.6B";
      writeCheckpoint(repository / "snapshots" / "r", *config, json);
      fs::create_directories(repository / "refs");
      std::ofstream(repository / "refs" / "main") << "r";
      auto published = *config;
      published.decoder.ropeTheta = 1000000.0f;
      MLXPack::testing::addArchitecture(architecture, {published.decoder, published.encoder});
      const auto file = repository / "snapshots" / "r" / "config.json";
      const auto converted = packs::convertCheckpoint(file.parent_path(), out, {.architecture = architecture});
      ASSERT_FALSE(converted);
      EXPECT_EQ(converted.error().where, file);
      EXPECT_NE(converted.error().message.find(c.refusal), std::string::npos) << converted.error().description();
      EXPECT_FALSE(fs::exists(out));
      ::testing::internal::CaptureStderr();
      const auto resident = [&] {
        platform::testing::PrivateHubHome home(hub);
        return InferenceService::load({}, platform::Clock::monotonic());
      }();
      ::testing::internal::GetCapturedStderr();
      if (c.by == Refused::byPacks) {
        EXPECT_TRUE(resident) << description(resident.error());
      } else {
        ASSERT_FALSE(resident);
        const auto* refused = std::get_if<ModelLoadError>(&resident.error());
        ASSERT_TRUE(refused) << description(resident.error());
        EXPECT_EQ(refused->step, "read config");
        EXPECT_EQ(refused->where, file);
        EXPECT_NE(refused->message.find(c.refusal), std::string::npos) << refused->message;
        // The checkpoint road unquantized (the whole-clip road's) computes it.
        auto model = loadCheckpoint(file.parent_path(), RingLayout::standard);
        ASSERT_TRUE(model) << model.error().description();
        runs(model->decoder, model->encoder, file.parent_path() / "vocab.json", false);
      }
      continue;
    }
    writeCheckpoint(folder, *config, json);

    // The checkpoint road: loaded, quantized for shipping, fused, dictated; the whole-clip road.
    auto model = loadCheckpoint(folder, RingLayout::standard);
    ASSERT_TRUE(model) << model.error().description();
    DecoderQuantization::shipping.apply(*model->decoder);
    runs(model->decoder, model->encoder, folder / "vocab.json", true);

    // The converter: a pack of these shapes (named for the test), loaded and run whole.
    MLXPack::testing::addArchitecture(architecture, {config->decoder, config->encoder});
    const auto converted = packs::convertCheckpoint(folder, out, {.architecture = architecture});
    ASSERT_TRUE(converted) << converted.error().description();
    auto pack = MLXPack::load(out);
    ASSERT_TRUE(pack) << describe(pack.error());
    EXPECT_EQ(pack->model.decoder->hasUntiedHead(), !config->decoder.tieWordEmbeddings);
    runs(pack->model.decoder, pack->model.encoder, out / "vocab.json", false);
  }
}

}  // namespace
}  // namespace tamsel::engine
