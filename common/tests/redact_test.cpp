#include "common/redact.h"

#include <gtest/gtest.h>

namespace tamsel::common {
namespace {

TEST(Redact, CountsUserPerceivedCharacters) {
  struct Case {
    const char* text;
    std::size_t characters;
  };
  for (const Case& c : {
           Case{"", 0},
           Case{"hello", 5},
           Case{"\U0001F1EB\U0001F1F7", 1},                            // flag: two regional indicators
           Case{"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},      // family joined by ZWJ
           Case{"\U0001F44D\U0001F3FD", 1},                            // thumbs up with skin tone
           Case{"e\u0301", 1},                                         // e with a combining acute
           Case{"a\u0308\u0323b", 2},                                  // two marks on one letter
           Case{"\u1112\u1161\u11AB", 1},                              // Hangul syllable from jamo
           Case{"\u00C7a va? \U0001F44D\U0001F3FD", 8},
           Case{"line\r\nnext", 9},                                    // CR LF is one character
           Case{"\xff\xfe", 2},                                        // invalid bytes still count
       }) {
    EXPECT_EQ(characterCount(c.text), c.characters) << c.text;
  }
}

TEST(Redact, MarksTheTextUnlessTheBuildKeepsIt) {
  EXPECT_EQ(redact("hello", false), "\u27E8redacted 5 chars\u27E9");
  EXPECT_EQ(redact("", false), "\u27E8redacted 0 chars\u27E9");
  EXPECT_EQ(redact("\U0001F1EB\U0001F1F7 e\u0301", false), "\u27E8redacted 3 chars\u27E9");
  EXPECT_EQ(redact("hello", true), "hello");
}

}  // namespace
}  // namespace tamsel::common
