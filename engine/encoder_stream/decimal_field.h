#pragma once
// The integers of the encoder policy's text form: an optional sign and ASCII digits that fit 64 bits.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsel::engine {

// Nothing for an empty text, spaces, other characters or a value past the signed 64-bit range.
std::optional<int64_t> parseDecimalField(std::string_view text);

}  // namespace tamsel::engine
