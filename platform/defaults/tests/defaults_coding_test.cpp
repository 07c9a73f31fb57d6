#include <limits>

#include <gtest/gtest.h>

#include "platform/defaults/defaults_coding.h"

namespace tamsel::platform {
namespace {

using namespace std::chrono_literals;

TEST(DefaultsCoding, EveryKindReadsBackAsStoredWithIntegersAndDoublesApart) {
  const Date when = Date(std::chrono::microseconds(1'765'950'123'456'789));
  DefaultsDictionary values{
      {"flag", true},
      {"count", 3},
      {"level", 3.0},
      {"name", "mic"},
      {"when", when},
      {"list", DefaultsArray{1, "two", when}},
      {"map", DefaultsDictionary{{"usb", false}}},
      // Dictionaries shaped like a tag stay dictionaries.
      {"lookalike", DefaultsDictionary{{"$date", 5}}},
      {"nested", DefaultsDictionary{{"$object", DefaultsDictionary{{"$date", "x"}}}}},
  };
  const std::string text = encodeDefaultsFile(values);
  auto decoded = decodeDefaultsFile(text);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, values);
  EXPECT_NE(text.find("\"level\": 3.0"), std::string::npos) << text;  // a double keeps its point
  EXPECT_NE(text.find("\"$date\": 1765950123.456789"), std::string::npos) << text;
}

TEST(DefaultsCoding, RefusesWhatNoSuiteHolds) {
  for (const char* text : {"[1]", "{\"a\": null}", "{\"a\": 1,", "{\"a\": {\"$date\": \"soon\"}}",
                           "{\"a\": 18446744073709551615}", "{} trailing"}) {
    EXPECT_FALSE(decodeDefaultsFile(text)) << text;
  }
  EXPECT_FALSE(checkStorable(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(checkStorable(std::string("\xff")));
  EXPECT_TRUE(checkStorable(DefaultsArray{1, 2.5, "ok"}));
}

}  // namespace
}  // namespace tamsel::platform
