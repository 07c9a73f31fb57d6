#pragma once
// The character work of cue building over UTF-8 text, through ICU: extended grapheme clusters, scalars
// and the canonical composition that canonical equivalence compares.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::engine::unicode {

// The extended grapheme clusters of a text, as views into it. Ill-formed bytes count as U+FFFD.
std::vector<std::string_view> graphemes(std::string_view text);
int64_t graphemeCount(std::string_view text);
// Every scalar with the bytes that encode it; an ill-formed byte is passed as U+FFFD with that byte.
void forEachScalar(std::string_view text, const std::function<void(char32_t, std::string_view)>& visit);
// NFC of the text; equal results mean canonically equivalent texts.
std::string nfc(std::string_view text);
bool canonicallyEqual(std::string_view a, std::string_view b);
// The text without the characters of `set` at either end (ASCII sets: spaces and tabs, white space).
inline std::string_view trimmed(std::string_view text, std::string_view set = " \t") {
  const size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

}  // namespace tamsel::engine::unicode
