// Aligner packs: export and read back (plain and chunked), quantised packs, and the reader's refusals.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/offline/forced_aligner.h"
#include "engine/offline/tests/tiny_aligner.h"
#include "engine/pack_format/aligned_safetensors.h"
#include "engine/packs/loading/testing/tiny_pack.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

std::vector<float> sineClip(double seconds) {
  std::vector<float> out(size_t(seconds * 16000));
  for (size_t i = 0; i < out.size(); ++i) out[i] = 0.4f * float(std::sin(double(i) * 0.05));
  return out;
}

// Every parameter of the three modules by its pack name.
std::unordered_map<std::string, mx::array> packTensors(const ForcedAligner& aligner) {
  std::unordered_map<std::string, mx::array> out;
  for (const auto& [name, value] : aligner.decoder->flattened_parameters()) out.insert_or_assign("decoder." + name, value);
  for (const auto& [name, value] : aligner.encoder->flattened_parameters()) out.insert_or_assign("encoder." + name, value);
  for (const auto& [name, value] : aligner.head->flattened_parameters()) out.insert_or_assign("head." + name, value);
  return out;
}

void expectSameTensors(const ForcedAligner& a, const ForcedAligner& b) {
  const auto left = packTensors(a), right = packTensors(b);
  ASSERT_EQ(left.size(), right.size());
  for (const auto& [name, value] : left) {
    const auto other = right.find(name);
    ASSERT_NE(other, right.end()) << name;
    EXPECT_EQ(value.dtype(), other->second.dtype()) << name;
    EXPECT_TRUE(mx::array_equal(value, other->second).item<bool>()) << name;
  }
}

class AlignerPackTest : public ::testing::Test {
 protected:
  testing::TinyAlignerPresetsScope presets;
  platform::testing::TempFolder folder{"aligner-pack"};
  testing::TinyAlignerTowers towers = testing::tinyAlignerTowers(7);
  fs::path tokenizerDir = folder.path() / "tokenizer";

  std::shared_ptr<ForcedAligner> aligner() {
    testing::writeByteTokenizer(tokenizerDir);
    auto tokenizer = ByteLevelBPE::load(tokenizerDir);
    EXPECT_TRUE(tokenizer);
    return std::make_shared<ForcedAligner>(towers.decoder, towers.encoder, towers.head, std::move(*tokenizer), mx::float32);
  }
  std::shared_ptr<ForcedAligner> read(const fs::path& dir) {
    auto loaded = ForcedAligner::pack(dir);
    if (!loaded) {
      ADD_FAILURE() << description(loaded.error());
      return nullptr;
    }
    return *loaded;
  }
};

TEST_F(AlignerPackTest, ExportThenReadGivesTheSameTensorsMappedAndChunked) {
  auto original = aligner();
  const fs::path pack = folder.path() / "deep" / "pack";
  // Stale tokenizer files in the destination are replaced.
  fs::create_directories(pack);
  std::ofstream(pack / "vocab.json") << "stale";
  std::ofstream(pack / "merges.txt") << "stale";
  ASSERT_TRUE(original->exportPack(pack, tokenizerDir));
  EXPECT_EQ(fs::file_size(pack / "vocab.json"), fs::file_size(tokenizerDir / "vocab.json"));

  auto loaded = read(pack);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->dtype, mx::bfloat16);
  EXPECT_TRUE(loaded->mapped());
  EXPECT_EQ(loaded->bits(), std::nullopt);
  EXPECT_EQ(loaded->groupSize(), 64);
  expectSameTensors(*original, *loaded);
  const auto header = AlignedSafetensors::load(pack / "aligner.safetensors");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->metadata.at("bits"), "none");
  EXPECT_EQ(header->metadata.at("model"), "Qwen3-ForcedAligner-0.6B");
  // The read aligner aligns like the original over the same input type.
  loaded->dtype = mx::float32;
  const auto samples = sineClip(1.3);
  auto expected = original->trace(samples, "one two");
  auto got = loaded->trace(samples, "one two");
  ASSERT_TRUE(expected && got);
  EXPECT_EQ(got->rawMs, expected->rawMs);
  EXPECT_TRUE(mx::array_equal(got->timestampLogits, expected->timestampLogits).item<bool>());

  packs::testing::chunkFile(pack, "aligner.safetensors", 4 * 16384);
  ASSERT_FALSE(fs::exists(pack / "aligner.safetensors"));
  auto chunked = read(pack);
  ASSERT_TRUE(chunked);
  expectSameTensors(*original, *chunked);
}

TEST_F(AlignerPackTest, QuantisedPackRebuildsItsStructureAndAlignsLikeTheQuantisedAligner) {
  auto quantised = aligner();
  quantised->quantize(4, 32);
  EXPECT_EQ(quantised->bits(), 4);
  EXPECT_EQ(quantised->groupSize(), 32);
  EXPECT_DEATH(quantised->quantize(8, 64), "quantised only once");
  // Decoder layers and embedding quantised; the encoder's linear layers only; the head never.
  const auto tensors = packTensors(*quantised);
  EXPECT_TRUE(tensors.contains("decoder.embed_tokens.scales"));
  EXPECT_TRUE(tensors.contains("decoder.layers.0.mlp.up_proj.biases"));
  EXPECT_TRUE(tensors.contains("encoder.proj1.scales"));
  EXPECT_FALSE(tensors.contains("encoder.conv2d1.scales"));
  EXPECT_FALSE(tensors.contains("head.scales"));
  EXPECT_EQ(tensors.at("head.weight").dtype(), mx::float32);

  const fs::path pack = folder.path() / "q4";
  ASSERT_TRUE(quantised->exportPack(pack, tokenizerDir));
  auto loaded = read(pack);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->bits(), 4);
  EXPECT_EQ(loaded->groupSize(), 32);
  expectSameTensors(*quantised, *loaded);
  loaded->dtype = mx::float32;
  const auto samples = sineClip(2.0);
  auto expected = quantised->trace(samples, "alpha beta gamma");
  auto got = loaded->trace(samples, "alpha beta gamma");
  ASSERT_TRUE(expected && got);
  EXPECT_EQ(got->rawMs, expected->rawMs);
  EXPECT_TRUE(mx::array_equal(got->timestampLogits, expected->timestampLogits).item<bool>());
}

TEST_F(AlignerPackTest, ReaderRefusalsAndLenientNumbers) {
  const fs::path source = folder.path() / "source";
  ASSERT_TRUE(aligner()->exportPack(source, tokenizerDir));
  const auto contents = AlignedSafetensors::load(source / "aligner.safetensors");
  ASSERT_TRUE(contents);

  using Arrays = std::unordered_map<std::string, mx::array>;
  using Metadata = std::unordered_map<std::string, std::string>;
  struct Case {
    const char* name;
    std::function<void(Arrays&, Metadata&)> edit;
    std::string message;  // "" : loads; "update" : mx's update error; else the message after "<dir>: "
  };
  const Case cases[] = {
      {"no format", [](Arrays&, Metadata& m) { m.erase("format"); }, "format none, expected tamsel-aligner-pack/1"},
      {"other format", [](Arrays&, Metadata& m) { m["format"] = "tamsel-aligner-pack/2"; },
       "format tamsel-aligner-pack/2, expected tamsel-aligner-pack/1"},
      {"checkpoint head name", [](Arrays& a, Metadata&) { a.insert_or_assign("lm_head.weight", mx::zeros({2}, mx::float32)); },
       "tensor lm_head.weight outside decoder./encoder./head."},
      {"name without a dot", [](Arrays& a, Metadata&) { a.insert_or_assign("scale", mx::zeros({2}, mx::float32)); },
       "tensor scale outside decoder./encoder./head."},
      {"bits 4 over full precision", [](Arrays&, Metadata& m) { m["bits"] = "4"; }, "update"},
      {"a decoder tensor missing", [](Arrays& a, Metadata&) { a.erase("decoder.norm.weight"); }, "update"},
      {"a misshapen head", [](Arrays& a, Metadata&) { a.insert_or_assign("head.weight", mx::zeros({5000, 32}, mx::float32)); }, "update"},
      {"a group size the layers cannot hold", [](Arrays&, Metadata& m) { m["bits"] = "4"; m["group_size"] = "48"; },
       "bits 4, group size 48: [quantize] The requested group size 48 is not supported. The supported group sizes "
       "are 32, 64, and 128."},
      {"bits and group size absent", [](Arrays&, Metadata& m) { m.erase("bits"); m.erase("group_size"); }, ""},
      {"group size not a number", [](Arrays&, Metadata& m) { m["group_size"] = "64x"; }, ""},
  };
  for (const auto& c : cases) {
    Arrays arrays = contents->arrays;
    Metadata metadata = contents->metadata;
    c.edit(arrays, metadata);
    const fs::path dir = folder.path() / "case";
    fs::remove_all(dir);
    ASSERT_TRUE(aligner()->exportPack(dir, tokenizerDir));
    ASSERT_TRUE(AlignedSafetensors::write(arrays, metadata, dir / "aligner.safetensors"));
    auto loaded = ForcedAligner::pack(dir);
    if (c.message.empty()) {
      ASSERT_TRUE(loaded) << c.name << ": " << description(loaded.error());
      EXPECT_EQ((*loaded)->bits(), std::nullopt) << c.name;
      EXPECT_EQ((*loaded)->groupSize(), 64) << c.name;
    } else if (c.message == "update") {
      ASSERT_FALSE(loaded) << c.name;
      EXPECT_TRUE(std::holds_alternative<ParameterUpdateError>(loaded.error())) << c.name << ": " << description(loaded.error());
    } else {
      ASSERT_FALSE(loaded) << c.name;
      EXPECT_EQ(description(loaded.error()), dir.string() + ": " + c.message) << c.name;
    }
  }
  fs::remove(source / "vocab.json");
  auto noTokenizer = ForcedAligner::pack(source);
  ASSERT_FALSE(noTokenizer);
  EXPECT_TRUE(std::holds_alternative<TokenizerError>(noTokenizer.error()));
  EXPECT_FALSE(aligner()->exportPack(folder.path() / "out", folder.path() / "nowhere"));
}

}  // namespace
}  // namespace tamsel::engine
