#pragma once
// Text from outside bytes (a server's error body, a database's strings) that may not be UTF-8.
#include <cstdint>
#include <span>
#include <string>

namespace tamsel::player {

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string textReplacingInvalidUTF8(std::span<const std::uint8_t> bytes);

}  // namespace tamsel::player
