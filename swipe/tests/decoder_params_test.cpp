#include "swipe/decoder_params.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tamsel::swipe {
namespace {

using Kind = protocol::DecodeError::Kind;

nlohmann::json defaultsJSON() { return nlohmann::json::parse(DecoderParams{}.encode().value()); }

TEST(DecoderParams, DefaultsRoundTripWithAll22Members) {
  const auto json = defaultsJSON();
  EXPECT_EQ(json.size(), 22u);
  EXPECT_TRUE(json["n"].is_number_integer());
  EXPECT_TRUE(json["elastic"].is_boolean());
  EXPECT_EQ(static_cast<float>(json["sigmaShape"].get<double>()), 0.03f);
  auto back = DecoderParams::decode(json.dump());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, DecoderParams{});
  auto extra = json;
  extra["somethingElse"] = "ignored";
  EXPECT_EQ(DecoderParams::decode(extra.dump()).value(), DecoderParams{});
}

TEST(DecoderParams, FailsOnTheFirstMissingOrMistypedMember) {
  auto empty = DecoderParams::decode("{}");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind, Kind::keyNotFound);
  EXPECT_NE(empty.error().message.find("\"n\""), std::string::npos) << empty.error().description();

  auto json = defaultsJSON();
  json.erase("prefilterSigmaLocation");
  auto missing = DecoderParams::decode(json.dump());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("prefilterSigmaLocation"), std::string::npos);

  json = defaultsJSON();
  json["elastic"] = 1;
  EXPECT_EQ(DecoderParams::decode(json.dump()).error().kind, Kind::typeMismatch);
  json = defaultsJSON();
  json["n"] = 4.5;
  EXPECT_FALSE(DecoderParams::decode(json.dump()).has_value());
}

// Values that would divide by zero or index out of range are refused when read.
TEST(DecoderParams, UnusableValuesAreRefused) {
  const std::pair<const char*, nlohmann::json> cases[] = {
      {"n", 1},
      {"n", -5},
      {"band", -1},
      {"sigmaShape", 0},
      {"sigmaLocation", -0.1},
      {"prefilterSigmaShape", 0},
      {"prefilterSigmaLocation", 0},
      {"n", 1000000000},
  };
  for (const auto& [key, value] : cases) {
    auto json = defaultsJSON();
    json[key] = value;
    auto params = DecoderParams::decode(json.dump());
    ASSERT_FALSE(params.has_value()) << key << " " << value;
    EXPECT_EQ(params.error().kind, Kind::dataCorrupted);
    EXPECT_NE(params.error().message.find(key), std::string::npos) << params.error().message;
  }
  // The optional terms may be switched off.
  auto json = defaultsJSON();
  json["sigmaLength"] = 0.4;
  json["sigmaEnds"] = 0;
  json["sigmaLift"] = -1;
  json["band"] = 0;
  json["n"] = 2;
  auto params = DecoderParams::decode(json.dump());
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(params->sigmaLength, 0.4f);
}

}  // namespace
}  // namespace tamsel::swipe
