#include "engine/packs/loading/mlx_pack.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decoder/qwen3_decoder.h"
#include "engine/encoder/qwen3_audio_encoder.h"
#include "engine/model/model_loading.h"
#include "engine/pack_format/chunked_pack.h"
#include "engine/packs/loading/pack_companions.h"
#include "engine/pack_format/testing/failure_text.h"
#include "engine/packs/loading/test_architectures.h"
#include "engine/packs/loading/testing/tiny_pack.h"
#include "engine/tests/engine_test_support.h"
#include "mx/mx.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using packs::testing::TinyPack;
namespace fs = std::filesystem;

using packs::testing::failureOf;

// Address ranges of /proc/self/maps backed by files under `folder`, adjacent ones joined (chunk files
// are mapped side by side).
std::vector<std::pair<uintptr_t, uintptr_t>> mappedFrom(const fs::path& folder) {
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
  std::ifstream in("/proc/self/maps");
  for (std::string line; std::getline(in, line);) {
    const auto slash = line.find(" /");
    if (slash == std::string::npos || line.compare(slash + 1, folder.string().size(), folder.string()) != 0) continue;
    const uintptr_t begin = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
    const uintptr_t end = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
    if (!ranges.empty() && ranges.back().second == begin) {
      ranges.back().second = end;
    } else {
      ranges.emplace_back(begin, end);
    }
  }
  return ranges;
}

// Every parameter of the module whose bytes are in the file lies inside a mapping of a file under
// `folder` (the weights are not copied).
void expectZeroCopy(const mx::nn::Module& module, const fs::path& folder) {
  const auto ranges = mappedFrom(folder);
  ASSERT_FALSE(ranges.empty());
  for (const auto& [path, array] : module.flattened_parameters()) {
    const auto begin = reinterpret_cast<uintptr_t>(array.raw_data()), end = begin + array.nbytes();
    EXPECT_TRUE(std::ranges::any_of(ranges, [&](const auto& r) { return begin >= r.first && end <= r.second; })) << path;
  }
}

std::vector<float> values(const mx::array& a) { return mx::astype(a, mx::float32).to_vector<float>(); }

// The decoder's hidden states over a few tokens and the encoder's rows over one second of mel.
struct Outputs {
  std::vector<float> decoder, encoder;
};
Outputs run(const LoadedModel& model) {
  const auto ids = mx::array({3, 17, 42, 99, 5}, {1, 5});
  const auto mel = mx::random::normal({1, 128, 100}, mx::float32, 0.0f, 1.0f, mx::random::key(3));
  return {values(model.decoder->forwardCausal(model.decoder->embed(ids))), values((*model.encoder)(mel))};
}

void writeFile(const fs::path& dir, const AlignedSafetensors::Contents& file) {
  fs::create_directories(dir);
  ASSERT_TRUE(AlignedSafetensors::write(file.arrays, file.metadata, dir / MLXPack::weightsFile));
}

class MLXPackTest : public ::testing::Test {
 protected:
  platform::testing::TempFolder root{"mlx-pack"};
  fs::path dir = root.path() / "pack";
  fs::path weights = dir / "model.safetensors";
};

TEST_F(MLXPackTest, PlainAndChunkedPacksLoadZeroCopyAndRunLikeTheCheckpointLoader) {
  const auto written = packs::testing::writeTinyPack(dir, {});
  const auto& shapes = packs::testing::tinyShapes();

  // The same dense weights as a checkpoint folder for the landed loader (published conv layout).
  const fs::path checkpoint = root.path() / "checkpoint";
  fs::create_directories(checkpoint);
  std::unordered_map<std::string, mx::array> thinker;
  for (const auto& [key, array] : written.dense) {
    if (key.starts_with("decoder.")) thinker.insert_or_assign("thinker.model." + key.substr(8), array);
    if (key.starts_with("encoder.")) {
      const bool conv = key.find("conv2d") != std::string::npos && array.ndim() == 4;
      thinker.insert_or_assign("thinker.audio_tower." + key.substr(8), conv ? mx::contiguous(mx::transpose(array, {0, 3, 1, 2})) : array);
    }
  }
  mx::save_safetensors((checkpoint / "model.safetensors").string(), thinker);
  const auto reference = loadModel(checkpoint, shapes.decoder, shapes.encoder, RingLayout::standard);
  ASSERT_TRUE(reference) << reference.error().description();
  const auto expected = run(*reference);

  auto plain = MLXPack::load(dir);
  ASSERT_TRUE(plain) << failureOf(plain);
  EXPECT_TRUE(plain->decoderQuant.floating);
  EXPECT_FALSE(plain->encoderQuant);
  EXPECT_TRUE(plain->draft.empty());
  EXPECT_EQ(plain->metadata.at("model_architecture"), packs::testing::tinyArchitecture);
  EXPECT_EQ(plain->model.cache->layout(), RingLayout::standard);
  expectZeroCopy(*plain->model.decoder, dir);
  expectZeroCopy(*plain->model.encoder, dir);
  const auto got = run(plain->model);
  EXPECT_EQ(got.decoder, expected.decoder);
  EXPECT_EQ(got.encoder, expected.encoder);

  packs::testing::chunkFile(dir, "model.safetensors", 4 * 16384);
  ASSERT_FALSE(fs::exists(weights));
  auto chunked = MLXPack::load(dir);
  ASSERT_TRUE(chunked) << failureOf(chunked);
  expectZeroCopy(*chunked->model.decoder, root.path() / ".chunks");
  const auto fromChunks = run(chunked->model);
  EXPECT_EQ(fromChunks.decoder, expected.decoder);
  EXPECT_EQ(fromChunks.encoder, expected.encoder);
}

TEST_F(MLXPackTest, QuantizedPacksLoadIntoQuantizedModules) {
  struct Case {
    std::string decoder, encoder;
  } cases[] = {{"8", "none"}, {"4g32", "8"}, {"attn=4g128,mlp=8,embed=8", "4g32"}};
  for (const auto& c : cases) {
    const auto folder = root.path() / ("q" + c.decoder + "-" + c.encoder);
    packs::testing::writeTinyPack(folder, {.decoderQuant = c.decoder, .encoderQuant = c.encoder});
    auto loaded = MLXPack::load(folder);
    ASSERT_TRUE(loaded) << c.decoder << ": " << failureOf(loaded);
    EXPECT_EQ(loaded->decoderQuant, *DecoderQuantization::parse(c.decoder));
    EXPECT_EQ(loaded->encoderQuant, DecoderQuantization::Format::parse(c.encoder));
    EXPECT_EQ(loaded->model.decoder->embedTokens()->type_name(), "QuantizedEmbedding");
    EXPECT_EQ(loaded->model.encoder->proj1().type_name(), c.encoder == "none" ? "Linear" : "QuantizedLinear");
    const auto out = run(loaded->model);
    EXPECT_TRUE(std::ranges::all_of(out.decoder, [](float v) { return std::isfinite(v); }));
    const auto header = MLXPack::header(folder);
    ASSERT_TRUE(header) << failureOf(header);
    EXPECT_EQ(header->decoderQuant.description(), loaded->decoderQuant.description());
  }
}

TEST_F(MLXPackTest, LoadOptionsAndTheirChecks) {
  const auto base = packs::testing::tinyPackWeights({});
  const auto quantized = packs::testing::tinyPackWeights({.decoderQuant = "8", .encoderQuant = "8"});
  const auto options = [&](const AlignedSafetensors::Contents& file, const std::string& json) {
    fs::remove_all(dir);
    writeFile(dir, file);
    std::ofstream(dir / "load-config.json") << json;
  };
  const std::string config = (dir / "load-config.json").string();
  struct Case {
    const char* name;
    const AlignedSafetensors::Contents& file;
    std::string json, message;
  } failures[] = {
      {"encoder none", base.file, R"({"encoder_quant":"none"})", config + ": encoder_quant none"},
      {"unknown execution", base.file, R"({"decoder_execution":"fast","embedding_quant":"x"})", config + ": decoder_execution fast"},
      {"bad embedding", base.file, R"({"embedding_quant":"9"})", config + ": embedding_quant 9"},
      {"embedding on quantized", quantized.file, R"({"embedding_quant":"8"})",
       "load-config.json: embedding_quant needs a floating decoder; this one is 8"},
      {"execution on native", base.file, R"({"decoder_execution":"packed"})",
       "load-config.json: decoder_execution on a decoder not stored as VORTEL codes"},
      {"encoder on quantized", quantized.file, R"({"encoder_quant":"4"})", "load-config.json: encoder_quant on an encoder stored 8"},
  };
  for (const auto& c : failures) {
    options(c.file, c.json);
    MLXPack::vortelExecutionForced = true;
    EXPECT_EQ(failureOf(MLXPack::load(dir)), c.message) << c.name;
    MLXPack::vortelExecutionForced = false;
  }

  options(base.file, R"({"embedding_quant":"8","encoder_quant":"4g64","unknown":"ignored"})");
  auto loaded = MLXPack::load(dir);
  ASSERT_TRUE(loaded) << failureOf(loaded);
  EXPECT_EQ(loaded->decoderQuant.description(), "none,embed=8 at load");
  EXPECT_EQ(loaded->model.decoder->embedTokens()->type_name(), "QuantizedEmbedding");
  EXPECT_EQ(loaded->encoderQuant->description(), "4");
  EXPECT_EQ(loaded->model.encoder->proj2().type_name(), "QuantizedLinear");
}

TEST_F(MLXPackTest, MetadataAndTensorNamesAreChecked) {
  const auto base = packs::testing::tinyPackWeights({.draft = true});
  const std::string W = weights.string();
  struct Case {
    const char* name;
    std::function<void(AlignedSafetensors::Contents&)> edit;
    std::string message;
  } cases[] = {
      {"no format", [](auto& f) { f.metadata.erase("format"); }, W + ": format none, expected tamsel-mlx-pack/1"},
      {"other format", [](auto& f) { f.metadata["format"] = "x/2"; }, W + ": format x/2, expected tamsel-mlx-pack/1"},
      {"no decoder_quant", [](auto& f) { f.metadata.erase("decoder_quant"); }, W + ": decoder_quant missing"},
      {"bad decoder_quant", [](auto& f) { f.metadata["decoder_quant"] = "7"; }, W + ": decoder_quant 7"},
      {"no encoder_quant", [](auto& f) { f.metadata.erase("encoder_quant"); }, W + ": encoder_quant missing"},
      {"bad encoder_quant", [](auto& f) { f.metadata["encoder_quant"] = "4g16"; }, W + ": encoder_quant 4g16"},
      {"architecture", [](auto& f) { f.metadata["model_architecture"] = "qwen3-asr-9b"; },
       "Unsupported model_architecture: qwen3-asr-9b"},
      {"decoder storage", [](auto& f) { f.metadata["decoder_storage"] = "zip"; }, "Unsupported decoder_storage: zip"},
      {"encoder storage", [](auto& f) { f.metadata["encoder_storage"] = "zip"; }, "Unsupported encoder_storage: zip"},
      {"other group", [](auto& f) { f.arrays.insert_or_assign("other.x", mx::zeros({1})); },
       W + ": tensor other.x outside decoder./encoder./draft."},
      {"no dot", [](auto& f) { f.arrays.insert_or_assign("decoder", mx::zeros({1})); },
       W + ": tensor decoder outside decoder./encoder./draft."},
      {"unused tensor", [](auto& f) { f.arrays.insert_or_assign("decoder.extra", mx::zeros({1})); }, ""},
      {"missing tensor", [](auto& f) { f.arrays.erase("decoder.norm.weight"); }, ""},
  };
  for (const auto& c : cases) {
    auto file = base.file;
    c.edit(file);
    fs::remove_all(dir);
    writeFile(dir, file);
    const auto loaded = MLXPack::load(dir);
    ASSERT_FALSE(loaded) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(failureOf(loaded), c.message) << c.name;
    } else {
      EXPECT_TRUE(std::holds_alternative<ServiceError>(loaded.error())) << c.name << ": " << failureOf(loaded);
    }
  }

  fs::remove_all(dir);
  writeFile(dir, base.file);
  const auto loaded = MLXPack::load(dir);
  ASSERT_TRUE(loaded) << failureOf(loaded);
  EXPECT_EQ(loaded->draft.size(), 2u);
  EXPECT_EQ(loaded->draft.at("fc.weight").shape(), (mx::Shape{64, 256}));
  const auto header = MLXPack::header(dir);
  ASSERT_TRUE(header) << failureOf(header);
  EXPECT_TRUE(header->hasDraftHead);
}

TEST_F(MLXPackTest, Configurations) {
  const auto real = MLXPack::configurations({});
  ASSERT_TRUE(real);
  EXPECT_EQ(real->decoder, Qwen3DecoderConfig::qwen3ASR_1_7B);
  EXPECT_EQ(real->encoder, AudioEncoderConfig::qwen3ASR);
  const auto small = MLXPack::configurations({{"model_architecture", "qwen3-asr-0.6b"}});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->decoder.hiddenSize, 1024);
  EXPECT_EQ(small->encoder.dModel, 896);
  EXPECT_EQ(small->decoder.vocabSize, 151936);
  // The test table cannot replace a real name.
  MLXPack::testing::addArchitecture("qwen3-asr-0.6b", packs::testing::tinyShapes());
  EXPECT_EQ(MLXPack::configurations({{"model_architecture", "qwen3-asr-0.6b"}})->decoder.hiddenSize, 1024);
}

TEST_F(MLXPackTest, VortelDecoderExecutions) {
  const auto file = packs::testing::tinyPackWeights({.vortelDecoder = true}).file;
  writeFile(dir, file);
  auto expanded = MLXPack::load(dir);
  ASSERT_TRUE(expanded) << failureOf(expanded);
  EXPECT_EQ(expanded->decoderQuant.description(), "none");
  const auto dense = run(expanded->model).decoder;

  std::ofstream(dir / "load-config.json") << R"({"decoder_execution":"affine"})";
  auto affine = MLXPack::load(dir);
  ASSERT_TRUE(affine) << failureOf(affine);
  EXPECT_EQ(affine->decoderQuant.description(), "4g128");
  EXPECT_FALSE(affine->decoderQuant.floating);

  std::ofstream(dir / "load-config.json") << R"({"decoder_execution":"packed"})";
  auto packed = MLXPack::load(dir);
  ASSERT_TRUE(packed) << failureOf(packed);
  EXPECT_EQ(packed->decoderQuant.description(), "VORTEL packed");
  // The packed kernels rebuild the same weights as the expanded load; only the order of the float32
  // sums differs, so the outputs agree to a few ulps per term of the widest sum, and by the expanded
  // load's rounding of x to bfloat16 on a path that does (two layers of four products, and the head).
  const auto packedOut = run(packed->model).decoder;
  ASSERT_EQ(packedOut.size(), dense.size());
  const float tolerance = 1e-4f + (2 * 4 + 1) * testing::bfloat16InputRounding();
  for (size_t i = 0; i < dense.size(); ++i) ASSERT_NEAR(packedOut[i], dense[i], tolerance * (1 + std::abs(dense[i]))) << i;

  // The forced process-wide setting wins over the pack's option.
  MLXPack::vortelExecution = MLXPack::VortelExecution::expanded;
  MLXPack::vortelExecutionForced = true;
  auto forced = MLXPack::load(dir);
  MLXPack::vortelExecutionForced = false;
  ASSERT_TRUE(forced) << failureOf(forced);
  EXPECT_EQ(run(forced->model).decoder, dense);

  auto quantized = file;
  quantized.metadata["decoder_quant"] = "8";
  fs::remove(dir / "load-config.json");
  writeFile(dir, quantized);
  EXPECT_EQ(failureOf(MLXPack::load(dir)), "VORTEL trial weights must remain unquantized after reconstruction");
}

TEST_F(MLXPackTest, HeaderOfChunkServedFolders) {
  EXPECT_EQ(failureOf(MLXPack::header(dir)), weights.string() + ": no safetensors header");
  // Metadata longer than the first chunk: the header is read across chunks, messages name chunk one.
  packs::testing::writeTinyPack(dir, {.metadata = {{"decoder_weights", std::string(40000, 'w')}}});
  const auto layout = packs::testing::chunkFile(dir, "model.safetensors", 16384);
  const auto header = MLXPack::header(dir);
  ASSERT_TRUE(header) << failureOf(header);
  EXPECT_EQ(header->metadata.at("decoder_weights").size(), 40000u);
  EXPECT_FALSE(header->hasDraftHead);
  fs::remove(ChunkedPack::store(dir) / layout.files[0].chunks[1].sha256);
  EXPECT_EQ(failureOf(MLXPack::header(dir)),
            (ChunkedPack::store(dir) / layout.files[0].chunks[0].sha256).string() + ": no safetensors header");
}

TEST_F(MLXPackTest, WriteMakesAPackThatLoads) {
  const auto source = root.path() / "source";
  packs::testing::writeTinyPack(source, {});
  auto loaded = MLXPack::load(source);
  ASSERT_TRUE(loaded) << failureOf(loaded);
  fs::create_directories(dir);
  std::ofstream(dir / "vocab.json") << "old";
  fs::create_symlink(source / "vocab.json", root.path() / "vocab-link.json");
  ASSERT_TRUE(MLXPack::write(dir, *loaded->model.decoder, *loaded->model.encoder, loaded->decoderQuant, std::nullopt,
                             std::nullopt, root.path() / "vocab-link.json",
                             {{"format", "other"}, {"model_architecture", "x"}, {"decoder_weights", "tiny"}}));
  EXPECT_FALSE(fs::is_symlink(dir / "vocab.json"));
  std::ifstream in(dir / "vocab.json");
  std::stringstream vocab;
  vocab << in.rdbuf();
  EXPECT_EQ(vocab.str(), R"({"a":0,"b":1,"ab":2})");
  const auto header = MLXPack::header(dir);
  ASSERT_TRUE(header) << failureOf(header);
  EXPECT_EQ(header->metadata.at("format"), "tamsel-mlx-pack/1");
  EXPECT_EQ(header->metadata.at("model_architecture"), "qwen3-asr-1.7b");  // not 1024 wide
  EXPECT_EQ(header->metadata.at("decoder_quant"), "none");
  EXPECT_EQ(header->metadata.at("encoder_quant"), "none");
  EXPECT_EQ(header->metadata.at("decoder_weights"), "tiny");
}

TEST_F(MLXPackTest, Companions) {
  fs::create_directories(dir);
  auto none = MLXPack::companions(dir, std::string(MLXPack::timingHeadFile));
  ASSERT_TRUE(none) << failureOf(none);
  EXPECT_FALSE(none->timingHead);

  const std::string command = std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("engine/timing/tests/timing_head_reference.py") + " '" + root.path().string() +
                              "' 11 2 3 48 40 96 256 192 > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  fs::copy_file(root.path() / "head.safetensors", dir / "my-head.safetensors");
  EXPECT_FALSE(MLXPack::companions(dir, std::string(MLXPack::timingHeadFile))->timingHead);
  auto named = MLXPack::companions(dir, "my-head.safetensors");
  ASSERT_TRUE(named) << failureOf(named);
  EXPECT_TRUE(named->timingHead);

  std::ofstream(dir / MLXPack::timingHeadFile) << "not a head";
  EXPECT_FALSE(MLXPack::companions(dir, std::string(MLXPack::timingHeadFile)));
}

// The drafter needs its model and "merges.txt"; either missing is no drafter, a broken one an error.
TEST_F(MLXPackTest, DrafterCompanion) {
  fs::create_directories(dir);
  const auto companions = [&] { return MLXPack::companions(dir, std::string(MLXPack::timingHeadFile)); };
  mx::save_safetensors((dir / StreamingDrafter::modelFile).string(), {{"encoder.weight", mx::random::normal({4, 3})}},
                       {{"format", Brannet::format}});
  auto modelOnly = companions();
  ASSERT_TRUE(modelOnly) << failureOf(modelOnly);
  EXPECT_FALSE(modelOnly->drafter);

  std::ofstream(dir / "vocab.json") << R"({"a": 0, "b": 1, "ab": 2})";
  std::ofstream(dir / "merges.txt") << "#version: 0.2\na b\n";
  auto both = companions();
  ASSERT_TRUE(both) << failureOf(both);
  ASSERT_TRUE(both->drafter);
  EXPECT_EQ(both->drafter->brannet.weights().at("encoder.weight").dtype(), mx::bfloat16);
  EXPECT_FALSE(both->drafter->stream);
  EXPECT_EQ(both->drafter->overlapSeconds, 3.0);

  std::ofstream(dir / "vocab.json") << "not JSON";
  EXPECT_FALSE(companions());
  fs::remove(dir / "vocab.json");
  mx::save_safetensors((dir / StreamingDrafter::modelFile).string(), {{"w", mx::zeros({2})}}, {{"format", "other/1"}});
  EXPECT_FALSE(companions());
}

}  // namespace
}  // namespace tamsel::engine
