#pragma once
// WordDiff: the word-by-word comparison of a recognised text with the user's correction of it. Words
// are maximal runs of non-White_Space characters; two words are equal under Unicode canonical
// equivalence and nothing else (case, attached punctuation and digits count). The walk over a
// longest-common-subsequence table emits a replaced word as its removal before its addition.
// Pure functions, any thread; time and memory grow with the product of the two word counts.
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::app::reports_views {

namespace WordDiff {

struct Part {
  enum class Kind { same, removed, added };
  Kind kind;
  std::string word;  // same: the old text's spelling
  bool operator==(const Part&) const = default;
};

// The text split at whitespace, with no empty words.
std::vector<std::string> words(std::string_view text);
// The parts that turn the old text's words into the new text's, in reading order.
std::vector<Part> parts(std::string_view oldText, std::string_view newText);
// The words of the added parts, in order (a word added twice is listed twice).
std::vector<std::string> inserted(std::string_view oldText, std::string_view newText);

}  // namespace WordDiff

}  // namespace tamsel::app::reports_views
