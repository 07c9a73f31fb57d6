#pragma once
// The trust protocol's sizes and constants, its primitives, and the per-direction AES-GCM key
// TrafficKey. Both ends (this application and the browser extension) hold the same constants; every
// byte layout is a wire format: public keys are 65-byte X9.63 points, signatures 64-byte raw r ‖ s.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "platform/os/p256.h"
#include "tab-captions/trust/trust_error.h"

namespace tamsel::tab_captions {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The key material of one direction of one phase.
struct TrafficKey {
  platform::SymmetricKey key{};
  std::array<std::uint8_t, 12> iv{};

  // iv XOR (four zero bytes ‖ seq big-endian): never sent, both ends count for themselves.
  std::array<std::uint8_t, 12> nonce(std::uint64_t seq) const;
  // AES-256-GCM: ciphertext ‖ 16-byte tag. A cipher failure is `platform`.
  std::expected<Bytes, TrustError> seal(ByteView plaintext, std::uint64_t seq, ByteView aad) const;
  // Any failure, a short input included, is decryptFailed.
  std::expected<Bytes, TrustError> open(ByteView sealed, std::uint64_t seq, ByteView aad) const;

  bool operator==(const TrafficKey&) const = default;
};

struct Trust {
  static constexpr std::uint8_t version = 1;
  static constexpr std::size_t publicKeyBytes = 65;
  static constexpr std::size_t signatureBytes = 64;
  static constexpr std::size_t randomBytes = 32;
  static constexpr std::size_t tagBytes = 16;
  static constexpr std::size_t m1Bytes = 2 + randomBytes + publicKeyBytes;
  static constexpr std::size_t m2ClearBytes = 1 + randomBytes + publicKeyBytes;
  static constexpr std::size_t m2Bytes = m2ClearBytes + publicKeyBytes + signatureBytes + tagBytes;
  static constexpr std::size_t m3Bytes = 1 + publicKeyBytes + signatureBytes + tagBytes;
  static constexpr std::size_t m4Bytes = 1 + 1 + tagBytes;
  static_assert(m1Bytes == 99 && m2ClearBytes == 98 && m2Bytes == 243 && m3Bytes == 146 && m4Bytes == 18);

  // The HKDF extract salt (24 ASCII bytes) and the prefixes of the two signed proofs (31 ASCII
  // characters and a zero byte each). The extension holds the same bytes.
  static const std::array<std::uint8_t, 24> salt;
  static const std::array<std::uint8_t, 32> serverSignLabel;
  static const std::array<std::uint8_t, 32> clientSignLabel;
  // The key schedule's four labels, 12 ASCII bytes each.
  static constexpr std::string_view handshakeServerLabel = "tamsel hs s2";
  static constexpr std::string_view handshakeClientLabel = "tamsel hs c2";
  static constexpr std::string_view applicationServerLabel = "tamsel ap s2";
  static constexpr std::string_view applicationClientLabel = "tamsel ap c2";

  // Whether `signature` verifies over SHA-256 of `data` under `publicKey`; malformed input is false.
  static bool verify(ByteView signature, ByteView publicKey, ByteView data);
  // HKDF-SHA256's extract step.
  static platform::SymmetricKey extract(ByteView salt, ByteView ikm);
  // HKDF-SHA256's expand of label ‖ hash to 44 bytes: the key, then the IV.
  static TrafficKey expand(ByteView prk, std::string_view label, ByteView hash);
  // ECDH's shared X coordinate; a peer that is not a P-256 point is badPublicKey.
  static std::expected<std::array<std::uint8_t, 32>, TrustError> sharedSecret(const platform::P256PrivateKey& own,
                                                                               ByteView peer);
  // SHA-256 of the parts in order, with nothing between them.
  static std::array<std::uint8_t, 32> sha256(std::initializer_list<ByteView> parts);
  static std::array<std::uint8_t, randomBytes> random();
};

}  // namespace tamsel::tab_captions
