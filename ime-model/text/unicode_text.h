#pragma once
// The Unicode services text joining and the reveal rely on, over UTF-8 strings (ICU underneath).
// Three units never mix: grapheme clusters for text rules and the diff, scalars for the edge model,
// UTF-16 code units for every position exchanged with the client.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::ime_model::unicode {

// The extended grapheme clusters of a text, as views into it.
std::vector<std::string_view> graphemes(std::string_view text);
// The number of extended grapheme clusters.
std::size_t graphemeCount(std::string_view text);

// The Unicode scalars of a text; an invalid UTF-8 sequence reads as U+FFFD.
std::vector<char32_t> scalars(std::string_view text);
// The first scalar of a text (U+FFFD when it is empty or starts with an invalid sequence).
char32_t firstScalar(std::string_view text);

// Character tests: a character is one grapheme cluster.
bool isWhitespace(std::string_view character);  // first scalar has White_Space
bool isLineBreak(std::string_view character);   // first scalar LF, VT, FF, CR, NEL, LS or PS
bool isNonContent(std::string_view character);  // every scalar is of general category Format (Cf)
bool isLetter(std::string_view character);      // first scalar is Alphabetic
// Single scalar with the Uppercase property, or unchanged by upper-casing and changed by lower-casing.
bool isUpperCase(std::string_view character);
// Single scalar with the Lowercase property, or unchanged by lower-casing and changed by upper-casing.
bool isLowerCase(std::string_view character);

// Full, locale-independent case mappings.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// Normalization form C.
std::string nfc(std::string_view text);
// Canonical equivalence: equal normalization form C.
bool canonicallyEqual(std::string_view a, std::string_view b);

// UTF-16 view: lengths and conversions (a lone surrogate converts to U+FFFD).
std::int64_t utf16Length(std::string_view text);
std::u16string toUTF16(std::string_view text);
std::string toUTF8(std::u16string_view text);

}  // namespace tamsel::ime_model::unicode
