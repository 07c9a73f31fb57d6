#pragma once
// The UTF-16 view of UTF-8 text that the route machines need: field lengths and offsets count UTF-16
// code units. An invalid UTF-8 sequence reads as U+FFFD, one unit.
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::ime_model::route_text {

// The length of the text in UTF-16 code units.
std::int64_t utf16Length(std::string_view text);

// The text from UTF-16 offset `offset` (0 to the length) to its end. An offset between the two halves of
// a surrogate pair cuts the pair: the unpaired trailing half becomes U+FFFD.
std::string utf16Suffix(std::string_view text, std::int64_t offset);

// True when every scalar is white space or a line break (the Unicode White_Space property): the text
// is empty once white space is trimmed from both ends.
bool isBlank(std::string_view text);

}  // namespace tamsel::ime_model::route_text
