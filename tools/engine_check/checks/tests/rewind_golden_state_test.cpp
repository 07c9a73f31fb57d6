// RewindGoldenState's JSON: every key written and required, each of its type.
#include "tools/engine_check/checks/rewind_golden_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tamsel::engine {
namespace {

TEST(RewindGoldenStateTest, RoundTripsAndRefusesMissingOrMistypedKeys) {
  RewindGoldenState state;
  state.transcript = "Hello there";
  state.finalizedTranscript = "Hello";
  state.tokens = {9707, 1052, -1};
  state.textFirstLive = 2;
  state.audioWriteIndex = 105;
  state.textCount = 7;
  state.melEncoded = 300;
  state.speechConfirmed = true;
  state.vadState = "active";
  state.leadingTrimSamples = 1600;
  state.skippedSamples = 3;
  state.wakeups = 1;
  const std::string json = state.json();
  EXPECT_EQ(RewindGoldenState::decode(json).value(), state);
  const nlohmann::json value = nlohmann::json::parse(json);
  EXPECT_EQ(value.size(), 12u);
  EXPECT_TRUE(RewindGoldenState::decode("[1]").error().starts_with("not a JSON object"));
  for (const auto& [key, ignored] : value.items()) {
    SCOPED_TRACE(key);
    nlohmann::json without = value;
    without.erase(key);
    EXPECT_EQ(RewindGoldenState::decode(without.dump()).error(), "missing key " + key);
    nlohmann::json wrong = value;
    wrong[key] = value[key].is_string() ? nlohmann::json(1) : nlohmann::json("1");
    EXPECT_EQ(RewindGoldenState::decode(wrong.dump()).error(), "wrong type for " + key);
  }
  for (const char* bad : {R"(1.5)", R"(2147483648)", R"(true)"}) {
    nlohmann::json tokens = value;
    tokens["tokens"] = nlohmann::json::array({nlohmann::json::parse(bad)});
    EXPECT_FALSE(RewindGoldenState::decode(tokens.dump()).has_value()) << bad;
  }
  nlohmann::json fractional = value;
  fractional["wakeups"] = 1.5;
  EXPECT_FALSE(RewindGoldenState::decode(fractional.dump()).has_value());
}

}  // namespace
}  // namespace tamsel::engine
