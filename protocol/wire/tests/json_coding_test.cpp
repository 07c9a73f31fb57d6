// The coding rules every record shares: numbers, optionals, strict integers, tagged enumerations
// and the coding path in errors.
#include "protocol/wire/json_coding.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/base/one_of.h"
#include "protocol/wire/tests/coding_test_support.h"

namespace tamsel::protocol {
namespace {

using testing::kWrongCount;
using testing::read;
using testing::readError;
using testing::wireText;

struct Sample {
  std::uint32_t count = 0;
  std::optional<std::string> note;
  std::vector<double> values;
  bool operator==(const Sample&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("count", &Sample::count), field("note", &Sample::note), field("values", &Sample::values)};
  }
};

struct Shape {
  struct Empty {
    static constexpr std::string_view name = "empty";
    bool operator==(const Empty&) const = default;
  };
  struct Pair {
    static constexpr std::string_view name = "pair";
    std::uint64_t first = 0;
    std::optional<Sample> second;
    bool operator==(const Pair&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &Pair::first), field("second", &Pair::second)}; }
  };
  using Cases = platform::OneOf<Empty, Pair>;
  Cases value;
  bool operator==(const Shape&) const = default;
};

TEST(NumberForms, WholeValuesWithoutFractionFloatsWithTheirOwnDigits) {
  struct Case {
    nlohmann::json json;
    std::string text;
  };
  const std::vector<Case> cases = {
      {platform::jsonNumber(17.0), "17"},
      {platform::jsonNumber(412.5), "412.5"},
      {platform::jsonNumber(0.0), "0"},
      {platform::jsonNumber(-3.0), "-3"},
      {platform::jsonNumber(-0.0), "-0.0"},
      {platform::jsonNumber(0.1), "0.1"},
      {platform::jsonNumber(1e20), "1e+20"},
      {platform::jsonNumber(0.1f), "0.1"},
      {platform::jsonNumber(1.0f), "1"},
      {platform::jsonNumber(3.4028235e38f), "3.4028235e+38"},
      {platform::jsonNumber(1e-7f), "1e-07"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::wireJSON(c.json).value(), c.text);
  // A float read back from its own digits is the same float.
  for (float f : {0.1f, 1.0f / 3.0f, 16777217.0f, 1e-30f, 123456.789f}) {
    const auto text = platform::wireJSON(platform::jsonNumber(f)).value();
    EXPECT_EQ(decodeText<float>(text).value(), f) << text;
  }
}

TEST(NumberForms, NonFiniteValuesCannotBeWritten) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(platform::wireJSON(platform::jsonNumber(bad)).has_value());
    EXPECT_FALSE(platform::wireJSON(platform::jsonNumber(static_cast<float>(bad))).has_value());
  }
}

TEST(Records, AbsentOptionalHasNoKeyAndNullReadsAsAbsent) {
  testing::expectRoundTrip(Sample{3, std::nullopt, {}}, R"({"count":3,"values":[]})");
  testing::expectRoundTrip(Sample{3, "a/b", {1.5, 2}}, R"({"count":3,"note":"a\/b","values":[1.5,2]})");
  EXPECT_EQ(read<Sample>(R"({"count":3,"note":null,"values":[],"extra":{"x":1}})"), (Sample{3, std::nullopt, {}}));
  EXPECT_EQ(read<Sample>(R"( { "values" : [ 2.0 ] , "count" : 3 } )"), (Sample{3, std::nullopt, {2}}));
}

TEST(Records, ReadFailuresNameTheirKindAndPath) {
  struct Case {
    std::string json;
    DecodeError::Kind kind;
    std::string path;
  };
  const std::vector<Case> cases = {
      {R"({"values":[]})", DecodeError::Kind::keyNotFound, ""},
      {R"({"count":"3","values":[]})", DecodeError::Kind::typeMismatch, "count"},
      {R"({"count":-1,"values":[]})", DecodeError::Kind::dataCorrupted, "count"},
      {R"({"count":1.5,"values":[]})", DecodeError::Kind::dataCorrupted, "count"},
      {R"({"count":4294967296,"values":[]})", DecodeError::Kind::dataCorrupted, "count"},
      {R"({"count":null,"values":[]})", DecodeError::Kind::typeMismatch, "count"},
      {R"({"count":1,"values":[1,"x"]})", DecodeError::Kind::typeMismatch, "values[1]"},
      {R"({"count":1,"values":[],"note":5})", DecodeError::Kind::typeMismatch, "note"},
      {R"([1])", DecodeError::Kind::typeMismatch, ""},
      {R"({"count":1,)", DecodeError::Kind::invalidJSON, ""},
  };
  for (const auto& c : cases) {
    const auto error = readError<Sample>(c.json);
    EXPECT_EQ(error.kind, c.kind) << c.json << ": " << error.description();
    EXPECT_EQ(error.codingPath, c.path) << c.json;
  }
  EXPECT_EQ(readError<Sample>(R"({"values":[]})").description(), R"(keyNotFound: no value for key "count")");
}

TEST(Integers, AllSixtyFourBitsAndStrictRanges) {
  EXPECT_EQ(read<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(read<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(read<std::uint32_t>("7.0"), 7u);  // a whole number written with a fraction
  for (const char* bad : {"18446744073709551616", "-1", "1.5", "1e300", "\"7\"", "true"}) {
    EXPECT_FALSE(decodeText<std::uint64_t>(bad).has_value()) << bad;
  }
  EXPECT_FALSE(decodeText<std::int32_t>("2147483648").has_value());
  EXPECT_FALSE(decodeText<std::uint16_t>("65536").has_value());
  EXPECT_FALSE(decodeText<float>("1e39").has_value());
}

TEST(TaggedEnumerations, OneCaseKeyWithAnObjectPayload) {
  testing::expectRoundTrip(Shape{Shape::Empty{}}, R"({"empty":{}})");
  testing::expectRoundTrip(Shape{Shape::Pair{5, std::nullopt}}, R"({"pair":{"_0":5}})");
  testing::expectRoundTrip(Shape{Shape::Pair{5, Sample{1, {}, {}}}},
                           R"({"pair":{"_0":5,"second":{"count":1,"values":[]}}})");
  EXPECT_EQ(read<Shape>(R"({"empty":{"ignored":1},"note":2})"), Shape{Shape::Empty{}});

  for (const char* bad : {"{}", R"({"Empty":{}})", R"({"empty":{},"pair":{"_0":1}})", R"({"other":{}})"}) {
    const auto error = readError<Shape>(bad);
    EXPECT_EQ(error.kind, DecodeError::Kind::typeMismatch) << bad;
    EXPECT_EQ(error.message, kWrongCount) << bad;
    EXPECT_EQ(error.codingPath, "") << bad;
  }
  EXPECT_EQ(readError<Shape>(R"({"empty":true})").kind, DecodeError::Kind::typeMismatch);
  EXPECT_EQ(readError<Shape>(R"({"empty":null})").kind, DecodeError::Kind::typeMismatch);
  EXPECT_EQ(readError<Shape>(R"({"pair":{}})").kind, DecodeError::Kind::keyNotFound);
  EXPECT_EQ(readError<Shape>(R"({"pair":{"_0":1,"second":{"values":[]}}})").codingPath, "pair.second");
  EXPECT_EQ(Shape{Shape::Pair{}}.value.caseName(), "pair");
}

TEST(Strings, SlashEscapedOnWriteEitherFormReadUnicodeAsIs) {
  EXPECT_EQ(wireText(std::string("a/b é 😀 \"q\" \\ \n\x01")), "\"a\\/b é 😀 \\\"q\\\" \\\\ \\n\\u0001\"");
  EXPECT_EQ(read<std::string>(R"("a\/b")"), "a/b");
  EXPECT_EQ(read<std::string>(R"("a/b")"), "a/b");
  EXPECT_EQ(read<std::string>(R"("\u00e9")"), "é");
}

}  // namespace
}  // namespace tamsel::protocol
