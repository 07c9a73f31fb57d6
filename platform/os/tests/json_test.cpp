#include "platform/os/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tamsel::platform {
namespace {

TEST(JSONWriters, SortKeysAndEscapeSlashOnlyOnTheWire) {
  auto value = nlohmann::json::parse(R"({"b":"a/b","a":[1,2.5,"é"],"c":{"z":null,"y":true}})");
  EXPECT_EQ(wireJSON(value).value(), R"({"a":[1,2.5,"é"],"b":"a\/b","c":{"y":true,"z":null}})");
  EXPECT_EQ(plainJSON(value).value(), R"({"a":[1,2.5,"é"],"b":"a/b","c":{"y":true,"z":null}})");
  EXPECT_EQ(prettyJSON(nlohmann::json{{"k", 1}}).value(), "{\n  \"k\": 1\n}");
}

TEST(JSONWriters, RefuseNonFiniteNumbersAndInvalidUTF8) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    nlohmann::json value = {{"nested", {1.0, bad}}};
    EXPECT_FALSE(wireJSON(value).has_value());
    EXPECT_FALSE(plainJSON(value).has_value());
  }
  EXPECT_FALSE(wireJSON(nlohmann::json("\xff")).has_value());
}

TEST(JSONReader, ParsesStrictlyAndReportsErrors) {
  EXPECT_EQ(parseJSON(R"({"a":1})").value()["a"], 1);
  EXPECT_FALSE(parseJSON(R"({"a":1} x)").has_value());
  EXPECT_FALSE(parseJSON("/* c */ {}").has_value());
  EXPECT_FALSE(parseJSON("").has_value());
}

TEST(JSONReader, AnErrorQuotingInvalidBytesIsStillUTF8) {
  // The error quotes what it last read: a stray continuation byte, an overlong "/", a surrogate.
  for (const std::string& text : {std::string("\x80>"), std::string("[\"a\" \xC0\xAF"), std::string("\xED\xA0\x80")}) {
    const auto error = parseJSON(text).error().message;
    EXPECT_TRUE(wireJSON(nlohmann::json(error)).has_value()) << error;
  }
  EXPECT_NE(parseJSON("\x80").error().message.find("\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::platform
