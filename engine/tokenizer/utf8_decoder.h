#pragma once
// UTF8Decoder: token bytes to text. Token bytes may split a character across tokens or hold invalid
// sequences; decoding replaces each maximal ill-formed subpart with U+FFFD, as Unicode recommends.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tamsel::engine::UTF8Decoder {

// The bytes as UTF-8 text, every ill-formed subpart replaced by U+FFFD.
std::string replacing(std::span<const uint8_t> bytes);
// Where a multi-byte character that the bytes end inside starts; none when they end on a whole one (or
// end in bytes that announce no character).
std::optional<size_t> incompleteTailStart(std::span<const uint8_t> bytes);
// Text of a run that may end inside a character: the character is held back until it is complete, while
// genuinely invalid bytes still show as U+FFFD.
std::string heldBack(std::span<const uint8_t> bytes);

}  // namespace tamsel::engine::UTF8Decoder
