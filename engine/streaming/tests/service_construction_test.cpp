// Construction of the service: from a tiny pack, from towers of a tiny checkpoint folder, over given
// towers and over another service; the load report; the vocabulary, lexicon and model-cache failures.
#include <cstdlib>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "engine/model/model_loading.h"
#include "engine/streaming/tests/tiny_service.h"
#include "platform/base/file.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/private_hub_home.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;
using testing::tinyTowers;

// The report's two lines with the memory figures and the time left open.
std::regex reportPattern(const std::string& details) {
  return std::regex("InferenceService: active [0-9]+ MB, cleared [0-9]+ MB of load-time cache\n"
                    "InferenceService: loaded Qwen3-ASR-" + details + " in [0-9]+\\.[0-9]{2}s\n");
}

class ServiceConstructionTest : public ::testing::Test {
 protected:
  fs::path vocab(const std::string& json) {
    const auto path = folder_.path() / ("vocab" + std::to_string(files_++) + ".json");
    std::ofstream(path) << json;
    return path;
  }
  // make() with its stderr captured into report_.
  std::expected<std::unique_ptr<InferenceService>, ServiceLoadError> make(InferenceService::Towers towers,
                                                                         InferenceService::DesignatedOptions options) {
    ::testing::internal::CaptureStderr();
    auto service = InferenceService::make(std::move(towers), options, clock_);
    report_ = ::testing::internal::GetCapturedStderr();
    return service;
  }

  platform::ManualClock clock_;
  platform::testing::TempFolder folder_{"service-construction"};
  int files_ = 0;
  std::string report_;
};

TEST_F(ServiceConstructionTest, TinyPackLoadsWithItsReport) {
  packs::testing::writeTinyPack(folder_.path() / "pack", {});
  ::testing::internal::CaptureStderr();
  auto service = InferenceService::load({.pack = folder_.path() / "pack"}, platform::Clock::monotonic());
  const std::string report = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(service.has_value()) << description(service.error());
  EXPECT_TRUE(std::regex_match(report, reportPattern("1.7B \\(decoder none, encoder bf16, compiled MLP, rewind mode\\)")))
      << report;
  EXPECT_EQ((*service)->loadReport(), report);
  EXPECT_EQ((*service)->packDirectory(), folder_.path() / "pack");
  EXPECT_EQ((*service)->vocabURL(), folder_.path() / "pack" / "vocab.json");
  EXPECT_FALSE((*service)->draftHead);
  EXPECT_FALSE((*service)->timingHead);
  EXPECT_TRUE((*service)->decoder->compiledMLPEnabled());
  EXPECT_TRUE((*service)->decoder->projectionsFused());
  EXPECT_TRUE((*service)->encoder->fusedLayers);
  EXPECT_EQ((*service)->encoderDType, mx::bfloat16);
  EXPECT_EQ((*service)->tokenBytes().at(2), (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_NE((*service)->lexicon(), nullptr);
}

TEST_F(ServiceConstructionTest, ANumberFormatChangesNothingOnThePackPath) {
  packs::testing::writeTinyPack(folder_.path() / "pack", {});
  ::testing::internal::CaptureStderr();
  auto service = InferenceService::load({.modelDType = mx::float16, .pack = folder_.path() / "pack"}, platform::Clock::monotonic());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(service.has_value()) << description(service.error());
  EXPECT_EQ((*service)->encoderDType, mx::bfloat16);
  EXPECT_EQ((*service)->kvDType, mx::bfloat16);
  EXPECT_EQ((*service)->decoder->embedTokens()->weight().dtype(), mx::float32);
}

TEST_F(ServiceConstructionTest, ExportedPacksHoldTheTowersAndTheVocabulary) {
  auto service = testing::tinyPackService(folder_.path() / "pack");
  ASSERT_TRUE(service->exportPack(folder_.path() / "export", std::nullopt, {{"note", "exported"}}).has_value());
  const auto [arrays, metadata] = mx::load_safetensors((folder_.path() / "export" / "model.safetensors").string());
  EXPECT_EQ(metadata.at("note"), "exported");
  for (const auto& [name, value] : service->decoderParameters()) {
    if (name.starts_with("research_adapters.")) continue;
    ASSERT_TRUE(arrays.contains("decoder." + name)) << name;
    EXPECT_TRUE(mx::array_equal(arrays.at("decoder." + name), value).item<bool>()) << name;
  }
  EXPECT_EQ(platform::readFileText(folder_.path() / "export" / "vocab.json", platform::file_limits::table).value(),
            platform::readFileText(service->vocabURL(), platform::file_limits::table).value());
}

TEST_F(ServiceConstructionTest, PackDraftArraysThatAreNoDraftHeadFailConstruction) {
  packs::testing::writeTinyPack(folder_.path() / "pack", {.draft = true});
  ::testing::internal::CaptureStderr();
  auto service = InferenceService::load({.pack = folder_.path() / "pack"}, platform::Clock::monotonic());
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(service.has_value());
  EXPECT_EQ(description(service.error()), "draft head " + (folder_.path() / "pack").string() + " lacks fc1/fc2/norm/vocab");
}

TEST_F(ServiceConstructionTest, AMissingPackFailsWithThePackError) {
  auto service = InferenceService::load({.pack = folder_.path() / "absent"}, platform::Clock::monotonic());
  ASSERT_FALSE(service.has_value());
  EXPECT_TRUE(std::holds_alternative<PackError>(service.error()));
}

TEST_F(ServiceConstructionTest, TheModelCachePathWithAnEmptyCacheIsModelNotFound) {
  auto service = [&] {
    platform::testing::PrivateHubHome hubHome(folder_.path());
    return InferenceService::load({}, platform::Clock::monotonic());
  }();
  ASSERT_FALSE(service.has_value());
  EXPECT_EQ(description(service.error()), "Qwen3-ASR-0.6B weights not found in HuggingFace cache");  // the default
}

TEST_F(ServiceConstructionTest, TowersOfATinyCheckpointFolderThroughTheDesignatedConstructor) {
  // The checkpoint writer of the model loader's tests: the published folder layout with tiny shapes.
  const Qwen3DecoderConfig decoderConfig{64, 2, 4, 2, 16, 128, 32, 1e-6f, 10000.0f, true};
  const AudioEncoderConfig encoderConfig{128, 64, 4, 2, 128, 16, 48, 50, 800};
  std::string decoderKeys, encoderKeys;
  const auto shape = [](const mx::Shape& s) {
    std::string text = "[";
    for (size_t i = 0; i < s.size(); ++i) text += (i ? "," : "") + std::to_string(s[i]);
    return text + "]";
  };
  for (auto& [path, value] : Qwen3Decoder(decoderConfig).flattened_parameters())
    if (!path.starts_with("research_adapters."))
      decoderKeys += (decoderKeys.empty() ? "" : ",") + ("\"" + path + "\":" + shape(value.shape()));
  for (auto& [path, value] : Qwen3AudioEncoder(encoderConfig).flattened_parameters())
    encoderKeys += (encoderKeys.empty() ? "" : ",") + ("\"" + path + "\":" + shape(value.shape()));
  std::ofstream(folder_.path() / "layout.json")
      << "{\"decoder\":{" << decoderKeys << "},\"encoder\":{" << encoderKeys
      << "},\"config\":{\"nHeads\":4,\"nLayers\":2,\"dModel\":64,\"nWindow\":50,\"nWindowInfer\":800},\"mel_frames\":120}";
  const std::string command = std::string(TAMSEL_PYTHON) + " '" + platform::testing::sourcePath("engine/model/tests/checkpoint_writer.py") + "' '" + (folder_.path() / "layout.json").string() +
                              "' '" + folder_.path().string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto model = loadModel(folder_.path() / "checkpoint", decoderConfig, encoderConfig, RingLayout::standard);
  ASSERT_TRUE(model.has_value()) << model.error().description();

  auto service = make({model->decoder, model->encoder},
                      {.vocab = vocab(R"({"\u0120a":5,"b":6})"), .decoderQuant = *DecoderQuantization::parse("none")});
  ASSERT_TRUE(service.has_value()) << description(service.error());
  EXPECT_TRUE(std::regex_match(report_, reportPattern("1.7B \\(decoder none, encoder bf16, compiled MLP, rewind mode\\)")))
      << report_;
  // "Ġ" is the byte-level alphabet's space.
  EXPECT_EQ((*service)->tokenBytes().at(5), (std::vector<uint8_t>{' ', 'a'}));
  EXPECT_EQ((*service)->decoder, model->decoder);
}

TEST_F(ServiceConstructionTest, ReportNamesTheModelSizeAndTheCommitConfiguration) {
  struct Case {
    int64_t hidden;
    std::optional<InferenceService::CommitConfig> commit;
    std::string details;
  };
  InferenceService::CommitConfig sliding;
  sliding.lookahead = 2;
  sliding.slideChunks = 2;
  sliding.margin = 2.5f;
  const std::vector<Case> cases{
      {1024, std::nullopt, "0.6B \\(decoder 8, encoder bf16, compiled MLP, rewind mode\\)"},
      {64, InferenceService::CommitConfig{},
       "1.7B \\(decoder 8, encoder bf16, compiled MLP, commit mode pulse=240ms margin=6.0 punct=6.0 slide=off\\)"},
      {64, sliding,
       "1.7B \\(decoder 8, encoder bf16, compiled MLP, commit mode pulse=240ms margin=2.5 punct=6.0 "
       "slide=2x100 lookahead 2\\)"},
  };
  for (const auto& c : cases) {
    auto service = make(tinyTowers(c.hidden, 16), {.vocab = vocab("{}"), .commit = c.commit});
    ASSERT_TRUE(service.has_value()) << description(service.error());
    EXPECT_TRUE(std::regex_match(report_, reportPattern(c.details))) << report_;
  }
}

TEST_F(ServiceConstructionTest, ReportTimesTheLoadOnTheGivenClock) {
  auto service = make(tinyTowers(64, 16), {.vocab = vocab("{}"), .start = clock_.now() - std::chrono::milliseconds(1504)});
  ASSERT_TRUE(service.has_value());
  EXPECT_TRUE(report_.ends_with(" in 1.50s\n")) << report_;
  auto now = make(tinyTowers(64, 16), {.vocab = vocab("{}")});
  ASSERT_TRUE(now.has_value());
  EXPECT_TRUE(report_.ends_with(" in 0.00s\n")) << report_;
}

TEST_F(ServiceConstructionTest, VocabularyFilesThatAreNoTokenMapAreRefused) {
  for (const std::string json : {"[1, 2]", R"({"a": "1"})", R"({"a": 1.5})", R"({"a": 4294967296})", "{not json"}) {
    const auto path = vocab(json);
    auto service = make(tinyTowers(64, 16), {.vocab = path});
    ASSERT_FALSE(service.has_value()) << json;
    EXPECT_EQ(description(service.error()), "Tokenizer vocabulary unavailable: " + path.string() + " not found or not a token map");
  }
  auto missing = make(tinyTowers(64, 16), {.vocab = folder_.path() / "none.json"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(description(missing.error()),
            "Tokenizer vocabulary unavailable: " + (folder_.path() / "none.json").string() + " not found or not a token map");
}

TEST_F(ServiceConstructionTest, AMissingLexiconFailsConstruction) {
  auto service = make(tinyTowers(64, 16), {.vocab = vocab("{}"), .lexiconCandidates = std::vector{folder_.path() / "cmudict.dict"}});
  ASSERT_FALSE(service.has_value());
  ASSERT_TRUE(std::holds_alternative<LexiconError>(service.error()));
  EXPECT_EQ(description(service.error()), "cmudict.dict missing from bundle");
}

TEST_F(ServiceConstructionTest, SharingKeepsTowersDraftSettingsButNotTheTimingHead) {
  auto source = make(tinyTowers(64, 16), {.vocab = vocab(R"({"a":1})")});
  ASSERT_TRUE(source.has_value());
  (*source)->speculativeLookahead = 3;
  (*source)->kvDType = mx::float16;
  (*source)->drainTextReserve = 2;
  ASSERT_TRUE((*source)->createSession(std::nullopt, std::nullopt, std::nullopt).has_value());
  ::testing::internal::CaptureStderr();
  auto shared = InferenceService::sharing(**source);
  const std::string report = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(shared.has_value()) << description(shared.error());
  EXPECT_TRUE(std::regex_match(report, reportPattern("1.7B \\(decoder 8, encoder bf16, compiled MLP, rewind mode\\)")));
  EXPECT_EQ((*shared)->towerObjects(), (*source)->towerObjects());
  EXPECT_EQ((*shared)->speculativeLookahead, 3);
  EXPECT_EQ((*shared)->kvDType, mx::float16);
  EXPECT_EQ((*shared)->drainTextReserve, 8);  // settings start anew
  EXPECT_TRUE((*shared)->sessions().empty());
  EXPECT_EQ((*shared)->tokenBytes(), (*source)->tokenBytes());
}

TEST_F(ServiceConstructionTest, AnOfflineRecogniserAndAServiceShareTheirTowersBothWays) {
  const fs::path pack = folder_.path() / "pack";
  auto service = testing::tinyPackService(pack, {}, clock_);
  auto offline = OfflineASR::sharing(service->sharedTowers());
  ASSERT_TRUE(offline) << description(offline.error());
  EXPECT_EQ((std::pair<const void*, const void*>((*offline)->decoder.get(), (*offline)->encoder.get())),
            service->towerObjects());
  EXPECT_EQ((*offline)->packDirectory(), pack);
  EXPECT_EQ((*offline)->decoderQuant, service->decoderQuant());

  (*offline)->draftHead = nullptr;
  ::testing::internal::CaptureStderr();
  auto over = InferenceService::sharing(**offline, clock_);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(over) << description(over.error());
  EXPECT_EQ((*over)->towerObjects(), service->towerObjects());
  EXPECT_EQ((*over)->vocabURL(), pack / "vocab.json");
  EXPECT_EQ((*over)->tokenBytes(), service->tokenBytes());

  // Towers that did not come from a pack carry no decoder quantization: refused.
  auto plain = OfflineASR::make((*offline)->decoder, (*offline)->encoder, std::nullopt, std::nullopt, pack / "vocab.json");
  ASSERT_TRUE(plain);
  auto refused = InferenceService::sharing(**plain, clock_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(description(refused.error()),
            "Decoder weights do not match the decoder quantization: the Rewind service needs a quantized decoder (a pack)");
}

TEST_F(ServiceConstructionTest, DecoderWeightsMustMatchTheQuantization) {
  const Qwen3DecoderConfig config{64, 1, 4, 2, 16, 128, 16, 1e-6f, 10000.0f, true};
  Qwen3Decoder decoder(config);
  testing::randomize(decoder, 3);
  DecoderQuantization::shipping.apply(decoder);
  std::unordered_map<std::string, mx::array> arrays;
  for (const auto& [name, value] : decoder.flattened_parameters())
    if (name == "norm.weight") arrays.emplace(name, mx::full(value.shape(), 2.0f, value.dtype()));
  const auto file = [&](std::unordered_map<std::string, std::string> metadata,
                        std::unordered_map<std::string, mx::array> tensors) {
    const auto path = folder_.path() / ("weights" + std::to_string(files_++) + ".safetensors");
    mx::save_safetensors(path.string(), tensors, metadata);
    return path;
  };
  const auto noMode = file({{"bits", "8"}, {"group_size", "64"}}, arrays);
  const auto affine8 = file({{"bits", "8"}, {"group_size", "64"}, {"mode", "affine"}}, arrays);
  struct Case {
    std::filesystem::path weights;
    std::string quant;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases{
      {noMode, "8", noMode.string() + " is 8-bit group 64; the decoder is quantized 8"},
      {file({{"mode", "affine"}}, arrays), "8", (folder_.path() / "weights2.safetensors").string() +
                                                    " is ?-bit group ?; the decoder is quantized 8"},
      {affine8, "attn=4g128,mlp=8,embed=8", affine8.string() + " is 8-bit group 64; the decoder is quantized attn=4g128,mlp=8,embed=8"},
      {affine8, "8", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quant + " " + c.weights.string());
    const auto done = InferenceService::overlayDecoderWeights(decoder, *DecoderQuantization::parse(c.quant), c.weights);
    EXPECT_EQ(done.has_value() ? "" : description(done.error()), c.error.empty() ? "" : "Decoder weights do not match the decoder quantization: " + c.error);
  }
  EXPECT_TRUE(mx::array_equal(decoder.finalNorm()->weight(), mx::full({64}, 2.0f, mx::float32)).item<bool>());
  // Names and shapes the decoder does not have are the update's refusal.
  const auto unknown = file({{"bits", "8"}, {"group_size", "64"}, {"mode", "affine"}}, {{"nope", mx::zeros({2})}});
  EXPECT_FALSE(InferenceService::overlayDecoderWeights(decoder, DecoderQuantization::shipping, unknown).has_value());
}

TEST_F(ServiceConstructionTest, CacheLimitIsStoredNotBelowZero) {
  const size_t before = InferenceService::cacheLimitBytes();
  InferenceService::setCacheLimit(-5);
  EXPECT_EQ(InferenceService::cacheLimitBytes(), 0u);
  EXPECT_EQ(InferenceService::releaseCache().cache, 0u);
  InferenceService::setCacheLimit(int64_t(before));
  EXPECT_EQ(InferenceService::cacheLimitBytes(), before);
}

}  // namespace
}  // namespace tamsel::engine
