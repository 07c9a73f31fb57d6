#pragma once
// The byte-to-character table of GPT-2's byte-level BPE: every byte value stands for one printable
// Unicode character, so that token strings are text. Bytes 33-126, 161-172 and 174-255 stand for
// themselves; the other 68 (0-32, 127-160, 173), in increasing order, for U+0100 ... U+0143.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tamsel::engine {

struct ByteLevelAlphabet {
  std::array<char32_t, 256> encode;                  // byte value -> its character
  std::unordered_map<char32_t, std::uint8_t> decode;  // character -> byte value
};

// Built once per process.
const ByteLevelAlphabet& byteLevelAlphabet();

// The bytes that a token string (UTF-8 text of alphabet characters) stands for; nothing when the
// string is not valid UTF-8 or holds a character outside the alphabet. Callers that turn token ids
// back into text join these bytes and decode the result as UTF-8 themselves.
std::optional<std::string> byteLevelBytes(std::string_view token);

}  // namespace tamsel::engine
