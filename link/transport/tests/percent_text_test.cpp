#include "link/transport/percent_text.h"

#include <gtest/gtest.h>

namespace tamsel::link {
namespace {

TEST(PercentTextTest, DecodesAndEncodesByEachGrammar) {
  EXPECT_EQ(percentDecode("a+b%2B%3a%zz%4", true), "a b+:%zz%4");
  EXPECT_EQ(percentDecode("a+b%2B", false), "a+b+");
  EXPECT_EQ(formEncode("Az09*-._ ~:/"), "Az09*-._+%7E%3A%2F");
  EXPECT_EQ(queryValueEncode("a&b=c+d [::1]:1/%~"), "a%26b%3Dc%2Bd%20%5B::1%5D:1/%25~");
}

TEST(PercentTextTest, InvalidUTF8BecomesReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain é €", "plain é €"},
      {"\xff", replacement},
      {"a\xC3", "a" + replacement},
      {"\xE2\x82x", replacement + "x"},            // a cut three-byte form is one replacement
      {"\xC0\xAF", replacement + replacement},     // overlong
      {"\xED\xA0\x80", replacement + replacement + replacement},  // a surrogate
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(replaceInvalidUTF8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tamsel::link
