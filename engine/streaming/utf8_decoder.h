#pragma once
// UTF8Decoder: token bytes to text. Token bytes may split a character across tokens or hold invalid
// sequences; decoding replaces each maximal ill-formed subpart with U+FFFD, as Unicode recommends.
#include <cstdint>
#include <span>
#include <string>

namespace tamsel::engine::UTF8Decoder {

// The bytes as UTF-8 text, every ill-formed subpart replaced by U+FFFD.
std::string replacing(std::span<const uint8_t> bytes);

}  // namespace tamsel::engine::UTF8Decoder
