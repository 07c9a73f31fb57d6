#pragma once
// The text forms the application keeps its extension trust in: the device key's keychain value ("sw:"
// and the standard Base64 of the 32-byte raw scalar: Linux has no secure element, so no other form is
// usable here) and the authorised-key lines (one Base64 X9.63 public key a line; blank lines and a
// carriage return before the line feed are allowed).
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tab-captions/trust/trust_signer.h"

namespace tamsel::tab_captions {

// The signer a stored value names; none for any other prefix, text that is not Base64, or bytes that
// are no P-256 scalar.
std::optional<SoftwareSigner> deviceKeyFromStored(std::string_view value);
std::string storedDeviceKey(const SoftwareSigner& signer);

// The keys (65 bytes, 0x04 first), or the 1-based number of the first line that is none.
std::expected<std::set<std::vector<std::uint8_t>>, int> parseAuthorizedKeyLines(std::string_view text);

}  // namespace tamsel::tab_captions
