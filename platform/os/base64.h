#pragma once
// Standard Base64 (RFC 4648 section 4: alphabet A-Z a-z 0-9 + /, "=" fill), strict in what it reads:
// signatures and keys travel in this form, and a text that is not exactly Base64 must not decode.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform {

// With "=" fill up to a multiple of four characters, no line breaks.
std::string base64Encode(std::span<const std::uint8_t> bytes);

// None unless the text is whole groups of four alphabet characters, of which only the last group
// may end in one or two "=": white space, a line break, "=" elsewhere or a length that is not a
// multiple of four fail. Unused low bits of the last character are not checked (as Python's
// b64decode(validate=True) and the URL loading system's decoder accept them).
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace tamsel::platform
