#pragma once
// Ed25519 signature checks (RFC 8032, OpenSSL 3): the pack registry is accepted only when its
// signature verifies under the key built into the program.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tamsel::platform {

class Ed25519PublicKey {
 public:
  static constexpr std::size_t keyBytes = 32;
  static constexpr std::size_t signatureBytes = 64;

  // Any bytes are taken; a key that is not 32 bytes long verifies nothing.
  explicit Ed25519PublicKey(std::span<const std::uint8_t> rawRepresentation)
      : raw_(rawRepresentation.begin(), rawRepresentation.end()) {}

  std::span<const std::uint8_t> rawRepresentation() const { return raw_; }

  // Whether `signature` is a valid signature of exactly the bytes of `data` under this key. A
  // signature that is not 64 bytes, a key that is not 32 bytes or is not a curve point, and a
  // non-canonical signature are all a false answer.
  bool isValidSignature(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> data) const;

 private:
  std::vector<std::uint8_t> raw_;
};

}  // namespace tamsel::platform
