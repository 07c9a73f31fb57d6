#pragma once
// Spelling to letter keys: the mapping that the pack builder, the lexicon, the decoders and the trace
// synthesiser share. Accented letters fold onto their base key, ligatures give two keys, apostrophes
// and hyphens are skipped, and runs of one key collapse, so a doubled letter is one key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::swipe {

using KeySequence = std::vector<std::uint8_t>;  // key indices 0 … 25, no two neighbours equal

// The key sequence of a word, or none when a character has no key or nothing is left.
std::optional<KeySequence> keySequence(std::string_view word);

// Full, locale-independent Unicode lower-casing (ICU's root locale); invalid UTF-8 reads as U+FFFD.
std::string lowercased(std::string_view text);

// The Unicode scalars of UTF-8 text; an invalid sequence reads as U+FFFD.
std::vector<char32_t> scalarsOf(std::string_view text);

// UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string repairedUTF8(std::string_view bytes);

}  // namespace tamsel::swipe
