#pragma once
// The character walk that the aligner's word units and the known-text scorer's segments share: text cut
// into extended grapheme clusters, and the test for a "kept" scalar (one that carries word content).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::engine {

// One extended grapheme cluster: its UTF-8 text (invalid input reads as U+FFFD) and its scalars.
struct TextCharacter {
  std::string text;
  std::vector<char32_t> scalars;
  int64_t utf16Length = 0;
};
std::vector<TextCharacter> textCharacters(std::string_view utf8);

// U+0027, or a letter (upper, lower, title, modifier, other) or a number (decimal, letter, other).
bool isKeptScalar(char32_t scalar);
// The Han ideograph blocks: CJK unified ideographs, extensions A to D and the compatibility ideographs.
bool isHanScalar(char32_t scalar);

}  // namespace tamsel::engine
