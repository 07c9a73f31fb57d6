#include "platform/base/half.h"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {

TEST(Half, WidensEveryClassOfValue) {
  EXPECT_EQ(halfBitsToFloat(0x3C00), 1.0f);
  EXPECT_EQ(halfBitsToFloat(0xC000), -2.0f);
  EXPECT_EQ(halfBitsToFloat(0x7BFF), 65504.0f);
  EXPECT_EQ(halfBitsToFloat(0x0001), 5.9604645e-8f);  // smallest subnormal
  EXPECT_EQ(halfBitsToFloat(0x03FF), 6.097555e-5f);   // largest subnormal
  EXPECT_TRUE(std::isinf(halfBitsToFloat(0x7C00)));
  EXPECT_TRUE(std::isnan(halfBitsToFloat(0x7E00)));
  EXPECT_TRUE(std::signbit(halfBitsToFloat(0x8000)));
}

TEST(Half, EveryHalfAndBfloat16RoundTripsAndTiesGoToEven) {
  for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
    const auto h = static_cast<std::uint16_t>(bits);
    if (!std::isnan(halfBitsToFloat(h))) {
      EXPECT_EQ(floatToHalfBits(halfBitsToFloat(h)), h);
    }
    if (!std::isnan(bfloat16BitsToFloat(h))) {
      EXPECT_EQ(floatToBfloat16Bits(bfloat16BitsToFloat(h)), h);
    }
  }
  // 1 + 2^-11 lies halfway between two halves: it rounds to the even one (1.0), as does bfloat16's tie.
  EXPECT_EQ(floatToHalfBits(1.0f + 0x1p-11f), 0x3C00);
  EXPECT_EQ(floatToHalfBits(1.0f + 3 * 0x1p-11f), 0x3C02);
  EXPECT_EQ(floatToBfloat16Bits(1.0f + 0x1p-8f), 0x3F80);
  EXPECT_EQ(floatToHalfBits(1e6f), 0x7C00);  // overflow to infinity
  EXPECT_EQ(floatToBfloat16Bits(std::nanf("")), 0x7FC0);
}

}  // namespace
}  // namespace tamsel::platform
