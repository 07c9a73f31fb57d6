#pragma once
// The settings search: what the user types in the search field, matched against every settings
// item's title, keywords (its own and its section's), section title, detail and help body. Case,
// accents and character width are ignored, common filler words dropped ("how do I change the
// microphone" searches for "microphone"), a few spelling variants taken as one word, a trailing
// plural "s" ignored, and word prefixes accepted. A match's score ranks first by how many query
// words it matched, then by where. Pure functions; the tables are built once, on first use.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/settings_item.h"

namespace tamsel::app::SettingsSearch {

// Case, diacritics and width folded, no locale.
std::string fold(std::string_view text);
// The folded text split at every character that is not a letter, a number, ".", "-" or "'"; the
// pieces lose ".", "-" and "'" at both ends and empty ones are dropped ("Wi-Fi's" → "wi-fi's").
std::vector<std::string> tokens(std::string_view text);
// With one leading "?" removed: the characters of the text's tokens, summed.
std::int64_t letterCount(std::string_view text);
// With one leading "?" removed: the tokens without filler words, or all tokens when only fillers.
std::vector<std::string> words(std::string_view text);
// The id of every item the query matches, with its score (positive, higher is better); empty when
// the query has no words.
std::map<std::string, std::int64_t, std::less<>> scores(std::string_view query, const std::vector<SettingsItem>& items);

}  // namespace tamsel::app::SettingsSearch

namespace tamsel::app::SettingsHighlight {

// A text with the byte ranges [begin, end) of its highlighted words (drawn with the accent at
// opacity 0.35, in bold). Ranges of different words may overlap.
struct Highlighted {
  struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const Range&) const = default;
  };
  std::string text;
  std::vector<Range> ranges;
};

// Every occurrence of every non-empty word, found ignoring case, diacritics and width.
Highlighted text(std::string_view source, const std::vector<std::string>& words);
// A long text shortened to start `lead` characters before the first non-empty word's first
// occurrence (ignoring case and diacritics, not width), with a leading "…", when that occurrence
// lies more than lead + 20 characters in; else the text unchanged.
std::string snippet(std::string_view source, const std::vector<std::string>& words, std::int64_t lead);

}  // namespace tamsel::app::SettingsHighlight
