#include "platform/base/decimal_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace tamsel::platform {
namespace {

TEST(DecimalText, WholeNumbersTakeOneSignAndDigitsOnly) {
  EXPECT_EQ(parseWholeNumber("17"), 17);
  EXPECT_EQ(parseWholeNumber("+17"), 17);
  EXPECT_EQ(parseWholeNumber("-3"), -3);
  EXPECT_EQ(parseWholeNumber("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  for (const char* bad : {"", "+", "-", "+-5", "++5", " 5", "5 ", "0x10", "1.5", "9223372036854775808"}) {
    EXPECT_EQ(parseWholeNumber(bad), std::nullopt) << bad;
  }
}

TEST(DecimalText, DigitsTakeNoSign) {
  EXPECT_EQ(parseDigits("0"), 0);
  EXPECT_EQ(parseDigits("0017"), 17);
  for (const char* bad : {"", "+17", "-0", "-3", "1a", "1 ", "9223372036854775808"}) {
    EXPECT_EQ(parseDigits(bad), std::nullopt) << bad;
  }
}

TEST(DecimalText, DecimalsAreFiniteAndPlain) {
  EXPECT_EQ(parseFiniteDecimal("0.5"), 0.5);
  EXPECT_EQ(parseFiniteDecimal("+1.5"), 1.5);
  EXPECT_EQ(parseFiniteDecimal("-1e3"), -1000.0);
  EXPECT_EQ(parseFiniteDecimal(".25"), 0.25);
  for (const char* bad : {"", "+", "-", "+-1", "inf", "nan", "-inf", "0x1p3", "1e400", " 1", "1 ", "1.5s"}) {
    EXPECT_EQ(parseFiniteDecimal(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tamsel::platform
