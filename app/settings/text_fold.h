#pragma once
// Text folding for search and matching: case, diacritics and (optionally) character width ignored,
// with no locale (NFKD or NFD, combining marks dropped, root-locale case folding). The settings
// search, its highlighting and the language chooser fold alike. Invalid UTF-8 folds as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::app {

enum class FoldWidth { ignore, keep };

std::string foldText(std::string_view text, FoldWidth width = FoldWidth::ignore);

// A folded text with, for each of its bytes, the byte offset in the source of the character it came
// from (`origin` has one more element: the source's size), so that a match found in the folded
// text can be drawn on the source. A character whose fold is empty (a combining mark) joins the
// match before it.
struct FoldedText {
  std::string text;
  std::vector<std::size_t> origin;

  static FoldedText of(std::string_view source, FoldWidth width);
  // The source byte range [begin, end) of the folded range [from, from + length).
  std::pair<std::size_t, std::size_t> sourceRange(std::size_t from, std::size_t length) const;
};

// Number of Unicode characters (code points that are not combining marks) in UTF-8 `text`.
std::size_t characterCount(std::string_view text);

}  // namespace tamsel::app
