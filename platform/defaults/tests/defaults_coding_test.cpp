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
      {"bytes", DefaultsData{0x00, 0x01, 0x02, 0xff}},
      {"empty bytes", DefaultsData{}},
      {"base64 text", "AAEC/w=="},
      {"list", DefaultsArray{1, "two", when, DefaultsData{0x7b}}},
      {"map", DefaultsDictionary{{"usb", false}}},
      // Dictionaries shaped like a tag stay dictionaries.
      {"lookalike", DefaultsDictionary{{"$date", 5}}},
      {"data lookalike", DefaultsDictionary{{"$data", "AAEC/w=="}}},
      {"nested", DefaultsDictionary{{"$object", DefaultsDictionary{{"$date", "x"}}}}},
  };
  const std::string text = encodeDefaultsFile(values);
  auto decoded = decodeDefaultsFile(text);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, values);
  EXPECT_NE(text.find("\"level\": 3.0"), std::string::npos) << text;  // a double keeps its point
  EXPECT_NE(text.find("\"$date\": 1765950123.456789"), std::string::npos) << text;
  // Standard Base64, as `base64` of coreutils prints these four bytes.
  EXPECT_NE(text.find("\"bytes\": {\n    \"$data\": \"AAEC/w==\"\n  }"), std::string::npos) << text;
}

TEST(DefaultsCoding, RefusesWhatNoSuiteHolds) {
  for (const char* text : {"[1]", "{\"a\": null}", "{\"a\": 1,", "{\"a\": {\"$date\": \"soon\"}}",
                           "{\"a\": 18446744073709551615}", "{} trailing", "{\"a\": {\"$data\": \"AAE\"}}",
                           "{\"a\": {\"$data\": 5}}", "{\"a\": {\"$data\": \"AA EC\"}}"}) {
    EXPECT_FALSE(decodeDefaultsFile(text)) << text;
  }
  EXPECT_FALSE(checkStorable(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(checkStorable(std::string("\xff")));
  EXPECT_TRUE(checkStorable(DefaultsArray{1, 2.5, "ok"}));
}

// A fuzzed suite held {"$date": 21700000000.5}: read, it overflowed the clock's nanoseconds, and dates
// past 2041 could read back a microsecond off what was written.
TEST(DefaultsCoding, DatesReadBackToTheMicrosecondWithinTheClocksRange) {
  for (const std::int64_t micros : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1'765'950'123'456'789},
                                    std::int64_t{2'251'799'813'685'247} /* 2^51 - 1, in 2041 */,
                                    std::int64_t{8'589'934'591'999'999} /* just before 2^33 s, in 2242 */,
                                    std::int64_t{-8'589'934'591'999'999}}) {
    const DefaultsDictionary values{{"when", Date(std::chrono::microseconds(micros))}};
    const auto decoded = decodeDefaultsFile(encodeDefaultsFile(values));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, values) << micros;
  }
  for (const char* text : {"{\"a\": {\"$date\": 21700000000.5}}", "{\"a\": {\"$date\": -8589934592}}",
                           "{\"a\": {\"$date\": 1e300}}"}) {
    const auto decoded = decodeDefaultsFile(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_NE(decoded.error().find("malformed date"), std::string::npos) << decoded.error();
  }
}

}  // namespace
}  // namespace tamsel::platform
