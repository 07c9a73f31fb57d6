#pragma once
// Spelling to letter keys: the mapping that the pack builder, the lexicon, the decoders and the trace
// synthesiser share. Accented letters fold onto their base key, ligatures give two keys, apostrophes
// and hyphens are skipped, and runs of one key collapse, so a doubled letter is one key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ime-model/text/unicode_text.h"

namespace tamsel::swipe {

using KeySequence = std::vector<std::uint8_t>;  // key indices 0 … 25, no two neighbours equal

// The key sequence of a word, or none when a character has no key or nothing is left.
std::optional<KeySequence> keySequence(std::string_view word);

// A word's letters for tap decoding: the keys of each character in turn, doubled letters kept and
// characters without keys (apostrophes, hyphens) skipped.
KeySequence letterKeys(std::string_view word);

// The first key of one lower-case scalar (a ligature's first letter); none for a scalar without keys.
std::optional<std::uint8_t> firstKey(char32_t scalar);

// Full, locale-independent lower-casing, shared with the dictation text (ICU's root locale).
using ime_model::unicode::lowercased;

// UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string repairedUTF8(std::string_view bytes);

}  // namespace tamsel::swipe
