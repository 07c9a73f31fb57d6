// The MLP stage comparisons: the cases of one pair (types, shapes, non-finite elements, one step apart)
// and the stages of a tiny random MLP, plain, fused and compiled, whose seven pairs are all exact.
#include "tools/engine_check/checks/mlp_comparison.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/decoder/qwen_mlp.h"
#include "engine/tests/engine_test_support.h"

namespace tamsel::engine {
namespace {

using testing::randn;

TEST(MLPComparisonTest, OnePairCases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const mx::array a = mx::array({1.0f, -2.0f, 0.5f}, {1, 3});
  const float up = std::nextafter(0.5f, 1.0f);
  struct Case {
    const char* what;
    mx::array other;
    bool shape, dtype, exact;
    int64_t nonfinite;
    std::optional<float> maxAbsolute;
  };
  const std::vector<Case> cases{
      {"same", a, true, true, true, 0, 0.0f},
      {"equal values in half floats", mx::astype(a, mx::float16), true, false, false, 0, 0.0f},
      {"one step apart", mx::array({1.0f, -2.0f, up}, {1, 3}), true, true, false, 0, up - 0.5f},
      {"a NaN", mx::array({1.0f, nan, 0.5f}, {1, 3}), true, true, false, 1, std::nullopt},
      {"another shape", mx::array({1.0f, INFINITY}, {1, 2}), false, true, false, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RewindMLPComparison r = compareGoldenMLP(3, "actual", "expected", {{"actual", a}, {"expected", c.other}});
    EXPECT_EQ(r.layer, 3);
    EXPECT_EQ(r.shapeMatches, c.shape);
    EXPECT_EQ(r.dtypeMatches, c.dtype);
    EXPECT_EQ(r.bitwiseExact, c.exact);
    EXPECT_EQ(r.nonfiniteElements, c.nonfinite);
    EXPECT_EQ(r.maxAbsolute, c.maxAbsolute);
    const nlohmann::json json = nlohmann::json::parse(r.json());
    EXPECT_EQ(json.contains("maxAbsolute"), c.maxAbsolute.has_value());
    EXPECT_EQ(json.at("actual"), "actual");
    EXPECT_EQ(RewindMLPTraceResult{.comparisons = {r}}.transparent(), c.exact && c.nonfinite == 0);
  }
  // The bytes agree, but a NaN is never transparent.
  const mx::array withNaN = mx::array({nan}, {1});
  const RewindMLPComparison same = compareGoldenMLP(0, "x", "y", {{"x", withNaN}, {"y", withNaN}});
  EXPECT_TRUE(same.bitwiseExact);
  EXPECT_EQ(same.nonfiniteElements, 2);
  EXPECT_FALSE(RewindMLPTraceResult{.comparisons = {same}}.transparent());
  EXPECT_TRUE(RewindMLPTraceResult{}.transparent());
  EXPECT_EQ(nlohmann::json::parse(RewindMLPTraceResult{.layers = {2}, .tensors = 18}.json()),
            nlohmann::json::parse(R"({"comparisons":[],"layers":[2],"tensors":18})"));
}

TEST(MLPComparisonTest, StagesOfEveryFormAgreeExactly) {
  const mx::array x = randn({1, 5, 32}, 1);
  for (const char* form : {"plain", "compiled", "fused and compiled"}) {
    SCOPED_TRACE(form);
    QwenMLP mlp(32, 48);
    uint64_t seed = 10;
    mx::nn::ParameterList params;
    for (const auto& [path, value] : mlp.flattened_parameters()) params.push_back({path, randn(value.shape(), seed++, 0.2f)});
    mlp.update(params);
    if (std::string_view(form).starts_with("fused")) mlp.fuseProjections();
    if (std::string_view(form) != "plain") mlp.enableCompiled();
    std::map<std::string, mx::array> stages = mlp.goldenMLPStages(x);
    EXPECT_EQ(stages.size(), 17u);
    stages.insert_or_assign("captured_down", mlp(x));
    RewindMLPTraceResult result;
    for (const auto& [actual, expected] : goldenMLPPairs)
      result.comparisons.push_back(compareGoldenMLP(0, actual, expected, stages));
    EXPECT_TRUE(result.transparent()) << result.json();

    // The explicit sigmoid of −|gate| against the library's sigmoid: a few float steps apart.
    const std::vector<float> reciprocal = stages.at("sigmoid_reciprocal").to_vector<float>();
    const std::vector<float> gate = stages.at("gate").to_vector<float>();
    for (size_t i = 0; i < gate.size(); ++i)
      EXPECT_NEAR(reciprocal[i], 1.0 / (1.0 + std::exp(std::abs(double(gate[i])))), 4e-7) << i;
    // The down projection against a float64 form of the same weights.
    const std::vector<float> down = stages.at("ordinary_down").to_vector<float>();
    const std::vector<float> product = stages.at("product").to_vector<float>();
    const std::vector<float> w = mlp.down()->weight().to_vector<float>();
    for (int r = 0; r < 5; ++r)
      for (int o = 0; o < 32; ++o) {
        double sum = 0, scale = 0;
        for (int i = 0; i < 48; ++i) {
          sum += double(product[r * 48 + i]) * w[o * 48 + i];
          scale += std::abs(double(product[r * 48 + i]) * w[o * 48 + i]);
        }
        EXPECT_NEAR(down[r * 32 + o], sum, 48 * 0x1p-24 * scale + 1e-30);
      }
  }
}

}  // namespace
}  // namespace tamsel::engine
