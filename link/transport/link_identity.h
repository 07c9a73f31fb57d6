#pragma once
// The node's 32-byte secret (the private half of its endpoint id), kept in the keychain under
// `service()` / "endpoint-secret" and created on first use. The item stays on this machine.
// Deleting it gives the machine a new endpoint id, which paired peers no longer recognise.
//
// The keychain holds text, so the secret is stored as 64 lowercase hexadecimal digits. The secret
// never appears in a log line or an error text; only its endpoint id may.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/keychain/keychain.h"

namespace tamsel::link {

struct IdentityError {
  enum class Kind { keychain, randomness };
  Kind kind = Kind::keychain;
  std::string detail;  // the keychain's message, or the random generator's status

  std::string description() const {
    return kind == Kind::keychain ? "keyring error " + detail : "the random generator failed (OpenSSL error " + detail + ")";
  }
};

namespace TamselLinkIdentity {

using Secret = std::array<std::uint8_t, 32>;
inline constexpr std::string_view account = "endpoint-secret";

// prefix + ".link"
std::string serviceFor(std::string_view prefix);
// This process's service, from TamselLinkFlavor::idPrefix(), computed once.
const std::string& service();

// The stored secret; a fresh one, stored, when there is none or the stored value is not one.
// A keychain failure is passed on and nothing is replaced, so a passing fault never changes the
// machine's endpoint id.
std::expected<Secret, IdentityError> loadOrCreateSecret(platform::keychain::Keychain& keychain,
                                                        std::string_view service = TamselLinkIdentity::service());

}  // namespace TamselLinkIdentity
}  // namespace tamsel::link
