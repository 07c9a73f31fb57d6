#include "ime-model/text/unicode_text.h"

#include <random>

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace tamsel::ime_model::unicode {
namespace {

using Views = std::vector<std::string_view>;

TEST(UnicodeText, GraphemesKeepClustersWhole) {
  // Family emoji (ZWJ sequence), a flag, a decomposed é, CR LF, a Hangul syllable in jamo, a skin tone.
  EXPECT_EQ(graphemes("a\U0001F468\u200D\U0001F469\u200D\U0001F467b"),
            (Views{"a", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "b"}));
  EXPECT_EQ(graphemes("\U0001F1E9\U0001F1EA!"), (Views{"\U0001F1E9\U0001F1EA", "!"}));
  EXPECT_EQ(graphemes("cafe\u0301s"), (Views{"c", "a", "f", "e\u0301", "s"}));
  EXPECT_EQ(graphemes("a\r\nb"), (Views{"a", "\r\n", "b"}));
  EXPECT_EQ(graphemes("\u1100\u1161\u11A8x"), (Views{"\u1100\u1161\u11A8", "x"}));
  EXPECT_EQ(graphemes("\U0001F44D\U0001F3FD"), (Views{"\U0001F44D\U0001F3FD"}));
  EXPECT_EQ(graphemeCount("\u4F60\u597D"), 2u);
  EXPECT_TRUE(graphemes("").empty());
}

// ICU's own segmentation of the whole text, as UTF-8 pieces.
std::vector<std::string> icuClusters(const std::string& text) {
  UErrorCode code = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), code));
  const icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(text);
  breaks->setText(utf16);
  std::vector<std::string> out;
  for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
    std::string piece;
    utf16.tempSubStringBetween(start, end).toUTF8String(piece);
    out.push_back(piece);
  }
  return out;
}

TEST(UnicodeText, GraphemesAgreeWithWholeTextSegmentation) {
  // Pieces that join across their neighbours: combining marks and spacing marks after ASCII, a
  // prepended Arabic number sign before a digit, regional indicators, emoji with ZWJ and skin tones,
  // CR LF, Hangul jamo, a zero-width joiner between letters.
  const std::vector<std::string> pieces{"a", "1", " ", "\r", "\n", "\u0301", "\u0903", "\u0600", "\U0001F1E9",
                                        "\U0001F1EA", "\U0001F468", "\u200D", "\U0001F3FD", "\u1100", "\u1161",
                                        "\u11A8", "\u4F60", "\u00E9", "e", "."};
  std::mt19937 generator(3);
  for (int trial = 0; trial < 2000; ++trial) {
    std::string text;
    const int length = static_cast<int>(generator() % 12);
    for (int i = 0; i < length; ++i) text += pieces[generator() % pieces.size()];
    const auto views = graphemes(text);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), icuClusters(text)) << text;
    EXPECT_EQ(graphemeCount(text), views.size());
  }
}

TEST(UnicodeText, UTF16LengthsAndConversions) {
  EXPECT_EQ(utf16Length("abc"), 3);
  EXPECT_EQ(utf16Length("\u00E9"), 1);
  EXPECT_EQ(utf16Length("\U0001F600"), 2);
  EXPECT_EQ(utf16Length("\U0001F468\u200D\U0001F469"), 5);
  EXPECT_EQ(toUTF16("a\U0001F600"), std::u16string(u"a\U0001F600"));
  EXPECT_EQ(toUTF8(u"\u4F60\U0001F600"), "\u4F60\U0001F600");
  // A lone surrogate cannot be UTF-8: it becomes U+FFFD.
  EXPECT_EQ(toUTF8(std::u16string(1, u'\xD83D')), "\uFFFD");
  EXPECT_EQ(utf16Length("\xFF"), 1);
}

TEST(UnicodeText, CharacterProperties) {
  EXPECT_TRUE(isWhitespace(" "));
  EXPECT_TRUE(isWhitespace("\u00A0"));
  EXPECT_TRUE(isWhitespace("\u3000"));
  EXPECT_TRUE(isWhitespace("\r\n"));
  EXPECT_FALSE(isWhitespace("\u200B"));  // zero-width space is Cf, not White_Space
  EXPECT_TRUE(isLineBreak("\u2028"));
  EXPECT_TRUE(isLineBreak("\r\n"));
  EXPECT_FALSE(isLineBreak("\t"));
  EXPECT_TRUE(isNonContent("\u200B"));
  EXPECT_TRUE(isNonContent("\uFEFF"));
  EXPECT_TRUE(isNonContent("\u200D"));
  EXPECT_FALSE(isNonContent(" "));
  EXPECT_TRUE(isLetter("\u00C9"));
  EXPECT_TRUE(isLetter("\u4F60"));
  EXPECT_FALSE(isLetter("3"));
  EXPECT_TRUE(isUpperCase("E\u0301"));   // decomposed É: unchanged by upper-casing, changed by lower-casing
  EXPECT_TRUE(isLowerCase("\u00DF"));    // ß has the Lowercase property
  EXPECT_FALSE(isUpperCase("\u4F60"));
  EXPECT_FALSE(isLowerCase("\u4F60"));
}

TEST(UnicodeText, CaseMappingAndCanonicalEquivalence) {
  EXPECT_EQ(lowercased("\u00C9CLAIR"), "\u00E9clair");
  EXPECT_EQ(uppercased("stra\u00DFe"), "STRASSE");
  EXPECT_EQ(nfc("e\u0301"), "\u00E9");
  EXPECT_TRUE(canonicallyEqual("caf\u00E9", "cafe\u0301"));
  EXPECT_TRUE(canonicallyEqual("\u212B", "\u00C5"));  // Angstrom sign and Å
  EXPECT_FALSE(canonicallyEqual("\uFB01", "fi"));     // a compatibility ligature is not canonical
  EXPECT_FALSE(canonicallyEqual("a", "b"));
}

}  // namespace
}  // namespace tamsel::ime_model::unicode
