#pragma once
// The one error of the extension trust module. Each step of a handshake or channel either succeeds
// and stores its results or fails with one of these and changes nothing.
#include <cstdint>
#include <string>

#include "platform/os/p256.h"

namespace tamsel::tab_captions {

struct TrustError {
  enum class Kind {
    malformed,           // a message or frame of the wrong size or leading byte; `what` names it
    unsupportedVersion,  // m1's version byte is not Trust::version; `byte` holds it
    outOfOrder,          // a handshake step called in the wrong state
    decryptFailed,       // a sealed message did not open
    badSignature,        // a handshake signature did not verify
    badPublicKey,        // a peer's ephemeral key is not a P-256 point
    exhausted,           // a channel direction has used all its sequence numbers
    platform,            // the signer or the cipher failed; `what` is the platform's description
  };
  Kind kind;
  std::string what;
  std::uint8_t byte = 0;

  static TrustError malformed(std::string what) { return {Kind::malformed, std::move(what)}; }
  static TrustError unsupportedVersion(std::uint8_t byte) { return {Kind::unsupportedVersion, {}, byte}; }
  static TrustError of(Kind kind) { return {kind, {}}; }
  static TrustError from(const platform::CryptoError& error) { return {Kind::platform, error.description()}; }

  // The case name, with its payload in parentheses for malformed, unsupportedVersion and platform:
  // "malformed(ClientHello)", "unsupportedVersion(2)", "decryptFailed".
  std::string description() const;
  bool operator==(const TrustError&) const = default;
};

}  // namespace tamsel::tab_captions
