#include "ime-model/route/utf16_text.h"

#include <gtest/gtest.h>

namespace tamsel::ime_model::route_text {
namespace {

const char* const kGrin = "\xF0\x9F\x98\x80";  // U+1F600: one scalar, two UTF-16 units

TEST(RouteUTF16Text, LengthsCountUTF16Units) {
  EXPECT_EQ(utf16Length(""), 0);
  EXPECT_EQ(utf16Length("Hello"), 5);
  EXPECT_EQ(utf16Length("caf\xC3\xA9"), 4);
  EXPECT_EQ(utf16Length(std::string(kGrin) + "ab"), 4);
  EXPECT_EQ(utf16Length("a\xFF" "b"), 3);  // an invalid byte reads as one U+FFFD
}

TEST(RouteUTF16Text, SuffixCutsAtTheUnitOffset) {
  std::string text = std::string(kGrin) + "ab";
  EXPECT_EQ(utf16Suffix(text, 0), text);
  EXPECT_EQ(utf16Suffix(text, 2), "ab");
  EXPECT_EQ(utf16Suffix(text, 1), "\xEF\xBF\xBD" "ab");  // the unpaired trailing half
  EXPECT_EQ(utf16Suffix(text, 4), "");
  EXPECT_EQ(utf16Suffix(text, 9), "");
  EXPECT_EQ(utf16Suffix("Hello world", 5), " world");
}

TEST(RouteUTF16Text, BlankMeansOnlyWhiteSpaceAndLineBreaks) {
  for (const char* blank : {"", " ", " \t\n\r", "\xE2\x80\xA8", "\xC2\xA0", "\xE3\x80\x80", "\xC2\x85"})
    EXPECT_TRUE(isBlank(blank)) << blank;
  for (const char* text : {" a ", "\xE2\x80\x8B", "x", " \xF0\x9F\x98\x80"}) EXPECT_FALSE(isBlank(text)) << text;
}

}  // namespace
}  // namespace tamsel::ime_model::route_text
