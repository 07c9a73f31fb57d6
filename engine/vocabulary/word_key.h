#pragma once
// Word identity of the personal vocabulary: two spellings are one word when their lower-case forms
// (Unicode default, locale-independent lower-casing of the whole text) are canonically equivalent.
// Keys are kept in NFC, so that equal words have byte-equal keys and key order is code-point order
// of the composed text.
#include <string>
#include <string_view>

namespace tamsel::engine::vocabulary {

// NFC of the root-locale lower case of `spelling`; nothing trimmed, diacritics kept. Invalid UTF-8
// is replaced (U+FFFD) rather than refused: a key never fails.
std::string wordKey(std::string_view spelling);
// The root-locale (full Unicode) lower case of `spelling`, not normalised; invalid UTF-8 replaced.
std::string lowercased(std::string_view spelling);
// `text` in NFC.
std::string composed(std::string_view text);
// Whether two texts are canonically equivalent (equal in NFC).
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace tamsel::engine::vocabulary
