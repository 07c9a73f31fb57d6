// The decision biases against a numpy form of their rules, over a table of settings and rows, and the
// caches' invalidation.
#include "engine/streaming/logit_biasing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mx/testing/reference_script.h"

namespace tamsel::engine {
namespace {

constexpr int64_t kVocab = 151936;
constexpr int32_t kHeader = 11528, kMarker = 151704, kEnglish = 6364, kFrench = 8453;

struct Case {
  std::string name;
  mx::Shape shape;
  std::vector<int32_t> committed{}, ahead{}, taskPrefix{};
  int64_t deciding = 0;
  std::vector<int64_t> openings{};
  bool singleHeader = false;
  std::vector<int32_t> names{};
  LogitBias script{}, bias{};
  std::optional<int64_t> biasTokens{};
};

nlohmann::json pairs(const LogitBias& bias) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [t, v] : bias) list.push_back({t, v});
  return list;
}

TEST(LogitBiasingTest, BiasesFollowTheirOrderAgainstNumpy) {
  const std::vector<Case> cases{
      {.name = "none", .shape = {2, kVocab}},
      {.name = "singleHeaderBeforeText", .shape = {kVocab}, .singleHeader = true},
      {.name = "singleHeaderAfterText", .shape = {1, 2, kVocab}, .committed = {5}, .deciding = 1, .singleHeader = true},
      // Row 0 follows the opening token (a name row); row 1 follows the name (fed ahead).
      {.name = "nameRowAmongOthers", .shape = {1, 2, kVocab}, .committed = {kHeader}, .ahead = {kEnglish},
       .deciding = 1, .openings = {0}, .names = {kEnglish, kFrench, 200000}},
      {.name = "everyRowANameRow", .shape = {1, kVocab}, .committed = {kHeader}, .deciding = 1, .openings = {0},
       .names = {kEnglish}},
      {.name = "openingTooFarBack", .shape = {1, kVocab}, .committed = {1, 2, 3, 4, 5, 6, 7, kHeader}, .deciding = 8,
       .openings = {0}, .names = {kEnglish}},
      {.name = "markerSinceOpening", .shape = {1, kVocab}, .committed = {kMarker, kHeader}, .deciding = 2,
       .openings = {0}, .names = {kEnglish}},
      // The prompt opens the header: position 0 is the name, position 1 follows it.
      {.name = "tagAfterThePromptsOpening", .shape = {1, 2, kVocab}, .ahead = {kEnglish}, .taskPrefix = {1, kHeader},
       .deciding = 0, .openings = {0}, .names = {kEnglish}},
      {.name = "scriptAndLogitBias", .shape = {3, kVocab}, .committed = {9}, .deciding = 1,
       .script = {{100, -30.0f}, {kVocab + 5, -30.0f}}, .bias = {{7, 2.5f}, {100, 1.0f}, {kVocab, 9.0f}},
       .biasTokens = 2},
      {.name = "logitBiasStopsAtItsTokenCount", .shape = {1, kVocab}, .committed = {9, 9}, .deciding = 2,
       .bias = {{7, 2.5f}}, .biasTokens = 2},
  };
  std::unordered_map<std::string, mx::array> tensors;
  std::unordered_map<std::string, std::string> meta;
  uint64_t seed = 1;
  for (const auto& c : cases) {
    LogitBiasing biasing;
    biasing.singleHeader = c.singleHeader;
    biasing.logitBiasTokens = c.biasTokens;
    biasing.setHeaderNames(c.names);
    biasing.setScriptBias(c.script);
    biasing.setLogitBias(c.bias);
    const mx::array logits = mx::random::normal(c.shape, mx::float32, 0.0f, 5.0f, mx::random::key(seed++));
    const mx::array biased = biasing(logits, {c.committed, c.deciding, c.ahead, c.openings, c.taskPrefix});
    ASSERT_EQ(biased.shape(), logits.shape()) << c.name;
    const std::string key = "case" + std::to_string(tensors.size() / 2) + "_" + c.name;
    tensors.emplace(key + ".logits", logits);
    tensors.emplace(key + ".biased", biased);
    meta[key] = nlohmann::json{{"committed", c.committed},
                               {"ahead", c.ahead},
                               {"taskPrefix", c.taskPrefix},
                               {"deciding", c.deciding},
                               {"openings", c.openings},
                               {"singleHeader", c.singleHeader},
                               {"names", c.names},
                               {"script", pairs(c.script)},
                               {"bias", pairs(c.bias)},
                               {"biasTokens", c.biasTokens ? nlohmann::json(*c.biasTokens) : nlohmann::json()}}
                    .dump();
  }
  mx::testing::checkWithReferenceScript("engine/streaming/tests/logit_biasing_reference.py", tensors, meta);
}

TEST(LogitBiasingTest, ASettingChangeRebuildsItsMaskAtTheNextUse) {
  LogitBiasing biasing;
  biasing.setHeaderNames({kEnglish});
  const std::vector<int32_t> committed{kHeader};
  const std::vector<int64_t> openings{0};
  const LogitBiasing::Rows rows{committed, 1, {}, openings, {}};
  const mx::array zero = mx::zeros({1, kVocab}, mx::float32);
  auto at = [](const mx::array& a, int32_t t) { return mx::slice(a, {0, t}, {1, t + 1}).item<float>(); };
  const mx::array first = biasing(zero, rows);
  EXPECT_EQ(at(first, kEnglish), 0.0f);
  EXPECT_EQ(at(first, kFrench), -10000.0f);
  biasing.setHeaderNames({kFrench});
  const mx::array second = biasing(zero, rows);
  EXPECT_EQ(at(second, kEnglish), -10000.0f);
  EXPECT_EQ(at(second, kFrench), 0.0f);
  // Another vocabulary size rebuilds the array for it; the logits' type is kept.
  const mx::array small = biasing(mx::zeros({1, 8000}, mx::bfloat16), rows);
  EXPECT_EQ(small.dtype(), mx::bfloat16);
  EXPECT_EQ(small.shape(), (mx::Shape{1, 8000}));
  EXPECT_LT(at(mx::astype(small, mx::float32), kFrench % 8000), -9000.0f) << "a name beyond the vocabulary is ignored";
}

}  // namespace
}  // namespace tamsel::engine
