// The kernel benchmarks on a tiny Vortel pack: which lines each writes, what they hold and the tunables
// each leaves behind.
#include "tools/engine_check/checks/vortel_kernel_bench.h"

#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/packs/loading/testing/tiny_pack.h"
#include "engine/vortel/vortel_kernels.h"
#include "tools/engine_check/checks/tests/report_lines.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::VortelChecks {
namespace {

namespace K = VortelKernels;

using testing::lines;

class VortelKernelBench : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("vortel-kernels");
    packs::testing::writeTinyPack(folder_->path() / "vortel", {.vortelDecoder = true});
    packs::testing::writeTinyPack(folder_->path() / "plain", {});
  }
  static void TearDownTestSuite() { delete folder_; }
  void TearDown() override {  // the kernels' and the loader's defaults for the tests after
    K::gemvChunkedMaxRows = K::gemvMaxRows = 6;
    K::qmmTileRows.reset();
    K::qmmBN = K::qmmBK = 32;
    K::qmmMaxSplit = 16;
    K::aluRows = 4;
    K::aluCodes = 8;
    K::aluHardwareRound = false;
    K::tileWeights = 67108864;
    MLXPack::vortelExecution = MLXPack::VortelExecution::expanded;
    MLXPack::vortelExecutionForced = false;
  }
  static std::filesystem::path pack(const char* name) { return folder_->path() / name; }
  static inline platform::testing::TempFolder* folder_ = nullptr;
};

TEST_F(VortelKernelBench, KernelBenchTimesEveryCodedProjectionPerRowCount) {
  K::qmmTileRows = 64;
  const auto report = kernelBench(pack("vortel"), {1, 8}, 1);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_FALSE(K::qmmTileRows.has_value());
  const auto l = lines(*report);
  // The decoder's five listed layer-0 projections and the embedding; the tiny encoder is not coded.
  ASSERT_EQ(l.size(), 12u) << *report;
  const std::string ms = " *[0-9]+\\.[0-9]{3}";
  EXPECT_TRUE(std::regex_match(l[0], std::regex("decoder\\.layers\\.0\\.self_attn\\.q_proj \\[256 → [0-9]+\\] rows   1: packed" + ms +
                                                " ms \\(gemv" + ms + ", tiled" + ms + ", qmm32" + ms + ", qmm64" + ms +
                                                ", qmm128" + ms + "\\), dense" + ms + " ms")))
      << l[0];
  EXPECT_TRUE(l[1].find(" rows   8: ") != std::string::npos) << l[1];
  EXPECT_TRUE(l[10].starts_with("decoder.embed_tokens [")) << l[10];
  EXPECT_EQ(*kernelBench(pack("plain"), {1}, 1), "");
  EXPECT_FALSE(kernelBench(pack("vortel"), {1}, 0).has_value());
}

TEST_F(VortelKernelBench, KernelChainSweepsByRowCount) {
  const auto report = kernelChain(pack("vortel"), {1, 64}, 2, 1);
  ASSERT_TRUE(report.has_value()) << report.error();
  const auto l = lines(*report);
  ASSERT_EQ(l.size(), 10u) << *report;  // the five listed decoder projections, two row counts each
  const std::string& one = l[0];
  const std::string& many = l[1];
  EXPECT_TRUE(std::regex_search(one, std::regex("rows   1: packed .* ms/call \\| rel \\|Δ\\| qmm [0-9.e+-]+ gemv [0-9.e+-]+ \\| "
                                                "qmm tiles 32x32 [0-9.]+ \\([0-9e+-]+\\), 32x64 .*, 64x64 [^,|]+ \\| alu "
                                                "R4V8-hw [0-9.]+ \\([0-9e+-]+\\), R4V8 [0-9.]+$")))
      << one;
  EXPECT_EQ(one.find("tiled"), std::string::npos) << one;
  EXPECT_TRUE(std::regex_search(many, std::regex("rows  64: .* gemv nan \\| qmm tiles .*64x64 [^,]+, tiled 1M [0-9.]+ \\([0-9e+-]+\\), "
                                                 "tiled 8M [^,]+, tiled 64M [^,|]+$")))
      << many;
  // The products agree with the dense one to bfloat16 rounding.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(one, m, std::regex("qmm ([0-9.e+-]+) gemv ([0-9.e+-]+)")));
  EXPECT_LT(std::stod(m[1]), 1e-2);
  EXPECT_LT(std::stod(m[2]), 1e-2);
  EXPECT_EQ(K::tileWeights, int64_t{1} << 20);
  EXPECT_EQ(K::qmmBN, 32);
  EXPECT_EQ(K::qmmBK, 32);
  EXPECT_EQ(K::qmmMaxSplit, 16);
  EXPECT_FALSE(K::aluHardwareRound);
  EXPECT_FALSE(kernelChain(pack("vortel"), {1}, 0, 1).has_value());
}

TEST_F(VortelKernelBench, BreakdownAndRoutingTimeWholeForwards) {
  const auto split = breakdown(pack("vortel"), MLXPack::VortelExecution::packed, {1, 2}, 1);
  ASSERT_TRUE(split.has_value()) << split.error();
  const auto b = lines(*split);
  ASSERT_EQ(b.size(), 7u) << *split;
  EXPECT_EQ(b[0], "execution packed");
  const char* labels[] = {"rows   1, everything", "rows   1, no output head", "rows   1, no MLP", "rows   1, no MLP, no head",
                          "rows   2, everything", "rows   2, no MLP"};
  for (size_t i = 0; i < 6; ++i)
    EXPECT_TRUE(std::regex_match(b[i + 1], std::regex(std::string(labels[i]) + ": +[0-9]+\\.[0-9]{3} ms"))) << b[i + 1];

  K::gemvMaxRows = 3;
  const auto grid = routing(pack("vortel"), {1}, {2, 6}, {std::nullopt, 64}, 1);
  ASSERT_TRUE(grid.has_value()) << grid.error();
  const auto r = lines(*grid);
  ASSERT_EQ(r.size(), 4u) << *grid;
  EXPECT_TRUE(r[0].starts_with("gemv ≤ 2 rows, qmm tile auto: forward rows   1 ")) << r[0];
  EXPECT_TRUE(r[3].starts_with("gemv ≤ 6 rows, qmm tile 64: forward rows   1 ")) << r[3];
  EXPECT_EQ(K::gemvMaxRows, 8);
  EXPECT_EQ(K::gemvChunkedMaxRows, 6);
  EXPECT_FALSE(K::qmmTileRows.has_value());
  EXPECT_EQ(MLXPack::vortelExecution, MLXPack::VortelExecution::packed);
  EXPECT_FALSE(breakdown(pack("missing"), MLXPack::VortelExecution::packed, {1}, 1).has_value());
}

}  // namespace
}  // namespace tamsel::engine::VortelChecks
