#include "engine/vad/word_match.h"

#include <gtest/gtest.h>

namespace tamsel::engine {
namespace {

using V = WordMatch::Verdict;

TEST(WordMatch, Verdicts) {
  struct Case {
    const char* heard;
    std::vector<std::string> forms;
    V verdict;
  };
  const Case cases[] = {
      {"Zoë", {"zoe"}, V::same},                   // diacritics and case fold away
      {"CRÈME BRÛLÉE!", {"creme brulee"}, V::same}, // punctuation and spaces are not compared
      {"Straße", {"STRASSE"}, V::same},            // full case folding
      {"Ångström", {"x", "angstrom"}, V::same},    // any form
      {"R2-D2", {"r2d2"}, V::same},                // digits are kept
      {"kubernetes", {"kubernetis"}, V::close},    // 1 edit, bound ⌊0.4 × 10⌋ = 4
      {"cat", {"cut"}, V::close},                  // bound max(1, ⌊1.2⌋) = 1
      {"cat", {"dog"}, V::different},              // 3 edits > 1
      {"abcde", {"abxyz"}, V::different},          // 3 edits > ⌊0.4 × 5⌋ = 2
      {"abcde", {"abxye"}, V::close},              // 2 edits
      {"abcdefgh", {"ab"}, V::different},          // the longer length sets the bound: 6 > 3
      {"  ...  ", {"anything"}, V::nothing},
      {"", {"anything"}, V::nothing},
      {"word", {}, V::different},
      {"word", {"!!!"}, V::different},              // no form left after folding
      {"new york city now", {"New York"}, V::different},  // 4 words > 2 + 1
      {"new york city", {"New York"}, V::close},           // 3 words ≤ 2 + 1; "city" is 4 of ⌊0.4 × 11⌋
      {"東京", {"東京"}, V::same},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WordMatch::verdict(c.heard, c.forms), c.verdict) << c.heard;
  }
  EXPECT_TRUE(WordMatch::acceptable(V::same));
  EXPECT_TRUE(WordMatch::acceptable(V::close));
  EXPECT_FALSE(WordMatch::acceptable(V::different));
  EXPECT_FALSE(WordMatch::acceptable(V::nothing));
}

TEST(WordMatch, FoldKeepsLettersAndDigitsWithoutMarks) {
  EXPECT_EQ(WordMatch::fold("Ça va, Ñandú 42?"), "cavanandu42");
}

}  // namespace
}  // namespace tamsel::engine
