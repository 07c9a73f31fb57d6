#include "platform/input_method_kit/surrounding_text.h"

#include <gtest/gtest.h>

namespace tamsel::platform::input_method_kit {
namespace {

using sim::TextRange;

// "a", U+1F600 (a surrogate pair, 4 bytes), "e" + U+0301 (a combining mark, 2 bytes), "b".
const std::string kMixed = "a\xF0\x9F\x98\x80" "e\xCC\x81" "b";
const std::u16string kMixed16 = u"a\U0001F600e\u0301b";

TEST(SurroundingText, OffsetsInCodePointsBytesAndUTF16AgreeAcrossPairsAndCombiningMarks) {
  struct Case {
    std::int64_t codePoint;
    std::uint32_t byte;
    std::int64_t utf16;
  };
  for (auto [codePoint, byte, utf16] : {Case{0, 0, 0}, Case{1, 1, 1}, Case{2, 5, 3}, Case{3, 6, 4}, Case{4, 8, 5},
                                        Case{5, 9, 6}}) {
    EXPECT_EQ(utf16OffsetOfCodePoint(kMixed16, codePoint), utf16) << codePoint;
    EXPECT_EQ(codePointsBefore(kMixed16, utf16), codePoint) << utf16;
    EXPECT_EQ(utf16OffsetOfByte(kMixed, byte), utf16) << byte;
    EXPECT_EQ(bytesBetween(kMixed16, 0, utf16), byte) << utf16;
  }
  EXPECT_EQ(utf16OffsetOfCodePoint(kMixed16, 99), 6) << "clamped to the end";
  EXPECT_EQ(utf16OffsetOfByte(kMixed, 99), 6) << "clamped to the end";
  EXPECT_EQ(codePointsBefore(kMixed16, 2), 2) << "inside a pair counts its pair";
  EXPECT_EQ(utf16OffsetOfByte(kMixed, 3), 1) << "inside the emoji's bytes rounds down";
  EXPECT_EQ(utf16OffsetOfByte(kMixed, 7), 4) << "inside the accent's bytes rounds down";
}

TEST(SurroundingText, BothClientsUnitsReadTheSameTextCaretAndSelection) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t cursorChars, anchorChars;
    std::uint32_t cursorByte, anchorByte;
    std::int64_t cursor, anchor;
    TextRange selection;
  };
  for (const auto& c : std::vector<Case>{
           {"an empty field", "", 0, 0, 0, 0, 0, 0, {0, 0}},
           {"caret after the emoji", kMixed, 2, 2, 5, 5, 3, 3, {3, 0}},
           {"caret after the combining mark", kMixed, 4, 4, 8, 8, 5, 5, {5, 0}},
           {"a selection forwards", kMixed, 1, 4, 1, 8, 1, 5, {1, 4}},
           {"a selection that ends before its start", kMixed, 4, 1, 8, 1, 5, 1, {1, 4}},
       }) {
    SurroundingText chars, bytes;
    chars.shareCodePoints(c.text, c.cursorChars, c.anchorChars);
    bytes.shareBytes(c.text, c.cursorByte, c.anchorByte);
    for (const auto* shared : {&chars, &bytes}) {
      EXPECT_TRUE(shared->known) << c.name;
      EXPECT_EQ(shared->cursor, c.cursor) << c.name;
      EXPECT_EQ(shared->anchor, c.anchor) << c.name;
      EXPECT_EQ(shared->selection(), c.selection) << c.name;
      EXPECT_EQ(shared->length(), static_cast<std::int64_t>(shared->text.size())) << c.name;
    }
    EXPECT_EQ(chars.text, bytes.text) << c.name;
  }
  SurroundingText unknown;
  EXPECT_FALSE(unknown.selection().found());
  EXPECT_EQ(unknown.caretLocation(), 0);
  EXPECT_FALSE(unknown.substring({0, 1}, nullptr));
}

TEST(SurroundingText, DeletionsTouchTheCaretOrAreRefused) {
  SurroundingText known;
  known.shareCodePoints("hello world", 5, 5);
  SurroundingText selected;
  selected.shareCodePoints("hello world", 11, 6);  // "world", anchored after the space
  SurroundingText composing = known;
  composing.marked = {5, 3};
  composing.markedText = u" wo";
  SurroundingText unknown;
  struct Case {
    const char* name;
    const SurroundingText* shared;
    TextRange replacement;
    std::optional<TextRange> deletion;
  };
  for (const auto& c : std::vector<Case>{
           {"default at the caret", &known, {}, TextRange{5, 0}},
           {"the word before the caret", &known, {0, 5}, TextRange{0, 5}},
           {"across the caret", &known, {3, 4}, TextRange{3, 4}},
           {"away from the caret", &known, {7, 2}, std::nullopt},
           {"past the end", &known, {5, 20}, std::nullopt},
           {"default over a selection", &selected, {}, TextRange{6, 5}},
           {"the composition", &composing, {5, 3}, TextRange{5, 0}},
           {"another range while composing", &composing, {0, 2}, std::nullopt},
           {"unknown text, empty range", &unknown, {0, 0}, TextRange{0, 0}},
           {"unknown text, a range", &unknown, {0, 2}, std::nullopt},
       }) {
    EXPECT_EQ(c.shared->deletionFor(c.replacement), c.deletion) << c.name;
  }
}

TEST(SurroundingText, CommitsAndLeftCompositionsLandAtTheCaret) {
  SurroundingText shared;
  shared.shareBytes("hello world", 11, 6);
  shared.erase(*shared.deletionFor({}));
  shared.commit(u"there");
  EXPECT_EQ(shared.text, u"hello there");
  EXPECT_EQ(shared.selection(), (TextRange{11, 0}));

  shared.marked = {shared.caretLocation(), 1};
  shared.markedText = u"!";
  TextRange actual;
  EXPECT_EQ(shared.substring({6, 99}, &actual), u"there!");
  EXPECT_EQ(actual, (TextRange{6, 6}));
  shared.keepComposition();
  EXPECT_EQ(shared.text, u"hello there!");
  EXPECT_EQ(shared.cursor, 12);
  EXPECT_FALSE(shared.marked.found());

  shared.forget();
  EXPECT_FALSE(shared.known);
  EXPECT_TRUE(shared.text.empty());
}

}  // namespace
}  // namespace tamsel::platform::input_method_kit
