// The end-to-end benchmark on a tiny Vortel pack: the report's lines in order, each echoed as it is
// added, the census categories and the shared median.
#include "tools/engine_check/checks/vortel_bench.h"

#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/packs/loading/testing/tiny_pack.h"
#include "tools/engine_check/checks/tests/report_lines.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::VortelChecks {
namespace {

using testing::lines;

TEST(VortelBench, CensusCategoriesAndMedian) {
  const struct {
    const char* name;
    mx::Dtype dtype;
    const char* category;
  } cases[] = {
      {"layers.0.self_attn.q_proj.weight", mx::bfloat16, "projection weights (bfloat16)"},
      {"layers.0.mlp.down_proj.weight", mx::uint32, "projection weights (uint32)"},
      {"layers.0.self_attn.q_proj.scale", mx::bfloat16, "VORTEL coefficients (FP32)"},
      {"layers.0.mlp.up_proj.mean_x", mx::float32, "VORTEL coefficients (FP32)"},
      {"layers.0.input_layernorm.weight", mx::float32, "other (float32)"},
      {"layers.0.self_attn.q_norm.weight", mx::bfloat16, "other (bfloat16)"},  // no "_proj.weight"
      {"embed_tokens.weight", mx::bfloat16, "other (bfloat16)"},
  };
  for (const auto& c : cases) EXPECT_EQ(censusCategory(c.name, c.dtype), c.category) << c.name;
  EXPECT_EQ(median({3, 1, 2}), 2);
  EXPECT_EQ(median({4, 1, 3, 2}), 3);  // the upper of the two middle values
  ::testing::internal::CaptureStderr();
  echo("one", "bench: ");
  echo("two", "x ");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "bench: one\nx two\n");
}

class VortelBenchPack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("vortel-bench");
    packs::testing::writeTinyPack(folder_->path() / "vortel", {.vortelDecoder = true});
  }
  static void TearDownTestSuite() { delete folder_; }
  void TearDown() override {
    MLXPack::vortelExecution = MLXPack::VortelExecution::expanded;
    MLXPack::vortelExecutionForced = false;
  }
  static inline platform::testing::TempFolder* folder_ = nullptr;
};

TEST_F(VortelBenchPack, ReportsLoadCensusMemoryForwardsAndEncoderSpansEchoingEachLine) {
  for (const auto& rows : {std::vector<int64_t>{1, 4}, std::vector<int64_t>{}}) {
    ::testing::internal::CaptureStderr();
    const auto report = bench(folder_->path() / "vortel", MLXPack::VortelExecution::packed, rows, 2);
    std::string echoed;  // the service's own log lines go to standard error too
    for (const auto& line : lines(::testing::internal::GetCapturedStderr()))
      if (line.starts_with("bench: ")) echoed += line + "\n";
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(MLXPack::vortelExecution, MLXPack::VortelExecution::packed);
    EXPECT_TRUE(MLXPack::vortelExecutionForced);
    const auto l = lines(*report);
    std::string expectedEcho;
    for (const auto& line : l) expectedEcho += "bench: " + line + "\n";
    EXPECT_EQ(echoed, expectedEcho);

    ASSERT_GE(l.size(), 1u);
    EXPECT_TRUE(std::regex_match(l[0], std::regex("execution packed: loaded in [0-9]+\\.[0-9]{2} s"))) << l[0];
    size_t i = 1;
    std::vector<std::string> categories;
    std::smatch m;
    for (; i < l.size() && std::regex_match(l[i], m, std::regex("  decoder (.+): [0-9]+ arrays, [0-9]+\\.[0-9] MB")); ++i)
      categories.push_back(m[1]);
    EXPECT_TRUE(std::is_sorted(categories.begin(), categories.end()));
    EXPECT_EQ(categories.front(), "VORTEL coefficients (FP32)");  // packed: the coefficients are arrays
    const std::string mb = "[0-9]+\\.[0-9] MB";
    ASSERT_EQ(l.size(), i + 1 + rows.size() + 1 + 4 + 1) << *report;
    EXPECT_TRUE(std::regex_match(l[i++], std::regex("  after load: MLX active " + mb + ", peak " + mb + "; footprint " + mb +
                                                    " \\(" + mb + " before load\\)")));
    for (int64_t r : rows) {
      const std::string row = std::to_string(r);
      EXPECT_TRUE(std::regex_match(l[i++], std::regex("  forward rows +" + row + ": median +[0-9]+\\.[0-9]{3} ms \\(2 iters\\)")))
          << l[i - 1];
    }
    EXPECT_TRUE(std::regex_match(l[i++], std::regex("  forwards: MLX peak " + mb + ", active " + mb + "; footprint " + mb)));
    for (int span : {1, 2, 3, 5})
      EXPECT_TRUE(std::regex_match(l[i++], std::regex("  encoder span " + std::to_string(span) +
                                                      " chunk\\(s\\): median +[0-9]+\\.[0-9]{3} ms")))
          << l[i - 1];
    EXPECT_TRUE(std::regex_match(l[i], std::regex("  after encoder: MLX peak " + mb))) << l[i];
  }
}

TEST_F(VortelBenchPack, RefusesWhatCannotRun) {
  EXPECT_EQ(bench(folder_->path() / "vortel", MLXPack::VortelExecution::packed, {1}, 0).error(), "bench: --iters below 1");
  EXPECT_FALSE(bench(folder_->path() / "missing", MLXPack::VortelExecution::expanded, {1}, 1).has_value());
}

}  // namespace
}  // namespace tamsel::engine::VortelChecks
