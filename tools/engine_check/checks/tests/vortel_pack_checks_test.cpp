// The pack checks on tiny Vortel packs made by the pack writer: every tensor proved against its hash, a
// flipped code byte caught, the refusals of a pack whose hashes do not cover its codes.
#include "tools/engine_check/checks/vortel_pack_checks.h"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/packs/loading/testing/tiny_pack.h"
#include "tools/engine_check/checks/tests/report_lines.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::VortelChecks {
namespace {

namespace fs = std::filesystem;

using testing::lines;

// Flips one bit of the first code byte of `tensor` in dir/model.safetensors.
void flipCodeByte(const fs::path& dir, const std::string& tensor) {
  std::fstream file(dir / "model.safetensors", std::ios::in | std::ios::out | std::ios::binary);
  uint64_t length = 0;
  file.read(reinterpret_cast<char*>(&length), 8);
  std::string header(length, '\0');
  file.read(header.data(), std::streamsize(length));
  const auto at = 8 + length + nlohmann::json::parse(header).at(tensor).at("data_offsets").at(0).get<uint64_t>();
  file.seekg(std::streamoff(at));
  char byte = 0;
  file.read(&byte, 1);
  byte ^= 0x10;
  file.seekp(std::streamoff(at));
  file.write(&byte, 1);
}

class VortelPackChecksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("vortel-pack");
    written_ = new packs::testing::TinyPackWeights(packs::testing::writeTinyPack(dir() / "vortel", {.vortelDecoder = true}));
    packs::testing::writeTinyPack(dir() / "plain", {});
  }
  static void TearDownTestSuite() {
    delete written_;
    delete folder_;
  }
  static fs::path dir() { return folder_->path(); }
  static int tensors() {
    return int(nlohmann::json::parse(written_->file.metadata.at("vortel_projection_sha256")).size());
  }
  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline packs::testing::TinyPackWeights* written_ = nullptr;
};

TEST_F(VortelPackChecksTest, EveryTensorMatchesItsHashAndTheOneHotProductsReproduceIt) {
  const auto report = metalPack(dir() / "vortel", true, true);
  ASSERT_TRUE(report.has_value()) << report.error().description();
  int64_t weights = 0;
  for (const auto& [name, value] : written_->file.arrays)
    if (name.ends_with(".codes")) weights += 2 * int64_t(value.size());
  const auto l = lines(*report);
  ASSERT_EQ(l.size(), 5u) << *report;
  const std::string n = std::to_string(tensors());
  EXPECT_TRUE(std::regex_match(l[0], std::regex("Metal reconstruct kernel: " + n + "/" + n +
                                                " projections match vortel_projection_sha256 \\(" +
                                                std::to_string(weights) + " weights, [0-9]+\\.[0-9] s\\)")))
      << l[0];
  EXPECT_TRUE(l[1].starts_with("BF16 -0 weights in the pack: ")) << l[1];
  EXPECT_TRUE(std::regex_match(l[2], std::regex("control: FMA contraction would change [0-9]+ weights in [0-9]+ projections")));
  EXPECT_EQ(l[3], "fused qmm kernel (prefill) with identity input (Y = Wᵀ) vs reconstruction: 0 differing weights (±0 equal)");
  EXPECT_EQ(l[4], "GEMV kernel (8 one-hot rows per call) vs reconstruction: 0 differing weights (±0 equal)");
  EXPECT_EQ(lines(*metalPack(dir() / "vortel", false, false)).size(), 3u);
}

TEST_F(VortelPackChecksTest, AFlippedCodeByteIsAMismatch) {
  packs::testing::writeTinyPack(dir() / "flipped", {.vortelDecoder = true});
  flipCodeByte(dir() / "flipped", "decoder.layers.1.mlp.up_proj.codes");
  const auto report = metalPack(dir() / "flipped", false, false);
  ASSERT_TRUE(report.has_value()) << report.error().description();
  const std::string n = std::to_string(tensors());
  EXPECT_TRUE(report->starts_with("Metal reconstruct kernel: " + std::to_string(tensors() - 1) + "/" + n)) << *report;
  EXPECT_TRUE(report->ends_with("\nMISMATCH: decoder.layers.1.mlp.up_proj")) << *report;
}

TEST_F(VortelPackChecksTest, HashesMustCoverTheCodes) {
  nlohmann::json extra = nlohmann::json::parse(written_->file.metadata.at("vortel_projection_sha256"));
  extra["layers.9.mlp.up_proj.weight"] = std::string(64, '0');
  packs::testing::writeTinyPack(dir() / "extra", {.vortelDecoder = true, .metadata = {{"vortel_projection_sha256", extra.dump()}}});
  packs::testing::writeTinyPack(dir() / "malformed", {.vortelDecoder = true, .metadata = {{"vortel_encoder_sha256", "[1]"}}});
  packs::testing::writeTinyPack(dir() / "unparsed", {.vortelDecoder = true, .metadata = {{"vortel_encoder_sha256", "{"}}});
  const struct {
    const char* pack;
    std::string message;
  } cases[] = {
      {"plain", "projection hashes do not cover the pack's codes"},
      {"extra", "projection hashes do not cover the pack's codes"},
      {"malformed", "malformed vortel_encoder_sha256"},
      {"unparsed", "vortel_encoder_sha256: "},
  };
  for (const auto& c : cases) {
    const auto report = metalPack(dir() / c.pack, false, false);
    ASSERT_FALSE(report.has_value()) << c.pack;
    EXPECT_TRUE(report.error().description().starts_with(c.message)) << c.pack << ": " << report.error().description();
  }
}

TEST_F(VortelPackChecksTest, ExpandedLoadCountsTheProvedProjections) {
  const auto vortel = expandedLoad(dir() / "vortel");
  ASSERT_TRUE(vortel.has_value()) << vortel.error().description();
  const auto l = lines(*vortel);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_TRUE(std::regex_match(l[0], std::regex("loaded in [0-9]+\\.[0-9]{2} s; decoder hidden 256, encoder layers 1, decoder_quant .+")))
      << l[0];
  const std::string n = std::to_string(tensors());
  EXPECT_EQ(l[1], "projections verified against vortel_projection_sha256 (host and MLX bytes): " + n + "/" + n +
                      ", dtypes [\"bfloat16\"]");
  EXPECT_TRUE(std::regex_match(l[2], std::regex("MLX active [0-9]+ MB, peak [0-9]+ MB"))) << l[2];
  const auto plain = expandedLoad(dir() / "plain");
  ASSERT_TRUE(plain.has_value()) << plain.error().description();
  EXPECT_EQ(lines(*plain)[1], "projections verified against vortel_projection_sha256 (host and MLX bytes): 0/0, dtypes []");
}

TEST_F(VortelPackChecksTest, ProjectionOutputsCompareEveryCallShapeAndPutTheLoaderBack) {
  MLXPack::vortelExecution = MLXPack::VortelExecution::affine;
  MLXPack::vortelExecutionForced = false;
  const auto report = projectionOutputs(dir() / "vortel", {1, 0});
  ASSERT_TRUE(report.has_value()) << report.error().description();
  EXPECT_EQ(MLXPack::vortelExecution, MLXPack::VortelExecution::affine);
  EXPECT_FALSE(MLXPack::vortelExecutionForced);
  const auto l = lines(*report);
  ASSERT_EQ(l.size(), 32u) << *report;
  const char* shapes[] = {"decode \\[1,1\\]",    "lanes \\[4,1\\]",      "verify \\[1,3\\]",
                          "pulse \\[1,37\\]",    "prefill \\[1,150\\]",  "prefill \\[2,77\\]",
                          "noncontiguous \\[1,160\\] token stride 2", "noncontiguous \\[4,3\\] transposed"};
  const std::string number = "[-+0-9.e]+";
  for (size_t layer = 0; layer < 2; ++layer)
    for (size_t i = 0; i < 8; ++i) {
      const std::string prefix = "layer " + std::to_string(layer == 0 ? 1 : 0) + " " + shapes[i];
      const std::string& compared = l[layer * 16 + i];
      // Packed and dense round differently, so something differs; what it is depends on the weights.
      EXPECT_TRUE(std::regex_match(compared, std::regex(prefix + ": packed vs dense max \\|Δ\\| " + number + " \\(max \\|y\\| " +
                                                        number + ", (q|k|v|gate|up|o|down|)\\)")))
          << compared;
      const std::string& fused = l[layer * 16 + 8 + i];
      EXPECT_TRUE(std::regex_match(fused, std::regex(prefix + ": fused vs separate packed: qkv max \\|Δ\\| " + number +
                                                     ", gate/up max \\|Δ\\| " + number + "( \\(bit-equal\\))?")))
          << fused;
    }

  MLXPack::vortelExecutionForced = true;
  for (const auto& [pack, layers, message] :
       {std::tuple{"vortel", std::vector<int64_t>{2}, "no decoder layer 2"}, {"missing", std::vector<int64_t>{0}, ""}}) {
    const auto failed = projectionOutputs(dir() / pack, layers);
    ASSERT_FALSE(failed.has_value()) << pack;
    if (*message) {
      EXPECT_EQ(failed.error().description(), message);
    }
    EXPECT_EQ(MLXPack::vortelExecution, MLXPack::VortelExecution::affine) << pack;
    EXPECT_TRUE(MLXPack::vortelExecutionForced) << pack;
  }
  MLXPack::vortelExecution = MLXPack::VortelExecution::expanded;
  MLXPack::vortelExecutionForced = false;
}

TEST(VortelGemvRound, SetsTheKernelSetting) {
  const bool before = gemvHardwareRound();
  setGemvHardwareRound(!before);
  EXPECT_EQ(VortelKernels::aluHardwareRound, !before);
  setGemvHardwareRound(before);
  EXPECT_EQ(gemvHardwareRound(), before);
}

}  // namespace
}  // namespace tamsel::engine::VortelChecks
