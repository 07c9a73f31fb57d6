#include "platform/accessibility/atspi_text.h"

#include <gtest/gtest.h>

namespace tamsel::platform::accessibility {
namespace {

TEST(CodePointOffsets, EmojiTakeTwoUnitsAndCombiningMarksOneEach) {
  // a, U+1F600 (a surrogate pair), e + U+0301 (combining acute), b.
  CodePointOffsets offsets("a\xF0\x9F\x98\x80" "e\xCC\x81" "b");
  EXPECT_EQ(offsets.codePoints(), 5);
  EXPECT_EQ(offsets.utf16Length(), 6);
  const std::int64_t units[] = {0, 1, 3, 4, 5, 6};
  for (std::int64_t i = 0; i <= 5; ++i) {
    EXPECT_EQ(offsets.utf16(i), units[i]) << i;
    EXPECT_EQ(offsets.codePoint(units[i]), i) << i;
  }
  EXPECT_EQ(offsets.codePoint(2), 1) << "inside the pair: the emoji's start";
  EXPECT_EQ(offsets.utf16(99), 6);
  EXPECT_EQ(offsets.codePoint(-4), 0);
  EXPECT_EQ(CodePointOffsets("").utf16Length(), 0);
  EXPECT_EQ(CodePointOffsets("\xE2\x82").utf16Length(), 2) << "a cut sequence counts per byte";
}

}  // namespace
}  // namespace tamsel::platform::accessibility
