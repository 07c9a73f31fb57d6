#pragma once
// P-256 key agreement and signatures, HKDF-SHA256, AES-256-GCM and the secure random source
// (OpenSSL 3): the primitives of the browser extension's trust channel. Public keys travel as the
// 65-byte uncompressed X9.63 point (0x04, X, Y) and signatures as the 64-byte raw r ‖ s, both
// big-endian, as the browser extension writes them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tamsel::platform {

struct CryptoError {
  enum class Kind {
    badPublicKey,   // bytes that are not a 65-byte uncompressed point on P-256
    badPrivateKey,  // a scalar that is not 32 bytes in 1 … n − 1
    openFailed,     // an AES-GCM open whose input is short or whose tag does not match
    failed,         // OpenSSL refused the operation itself
  };
  Kind kind;
  std::string step;  // e.g. "ECDH derive"
  std::string description() const;
  bool operator==(const CryptoError&) const = default;
};

using P256PublicKeyBytes = std::array<std::uint8_t, 65>;
using P256Signature = std::array<std::uint8_t, 64>;
using SymmetricKey = std::array<std::uint8_t, 32>;

// A P-256 private key for key agreement and signing; copies share one immutable OpenSSL key.
class P256PrivateKey {
 public:
  static constexpr std::size_t rawBytes = 32;

  // A fresh key from the secure random source.
  static P256PrivateKey generate();
  // The key of a 32-byte big-endian private scalar; badPrivateKey unless it lies in 1 … n − 1.
  static std::expected<P256PrivateKey, CryptoError> fromRaw(std::span<const std::uint8_t> raw);

  const std::array<std::uint8_t, rawBytes>& rawRepresentation() const;
  const P256PublicKeyBytes& publicKey() const;

  // ECDSA over SHA-256 of `data`, as raw r ‖ s.
  std::expected<P256Signature, CryptoError> sign(std::span<const std::uint8_t> data) const;
  // ECDH with the peer's X9.63 point: the X coordinate of the shared point. A peer that is not a
  // point on the curve is badPublicKey.
  std::expected<std::array<std::uint8_t, 32>, CryptoError> sharedSecret(std::span<const std::uint8_t> peer) const;

  struct Key;

 private:
  explicit P256PrivateKey(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
  std::shared_ptr<const Key> key_;
};

// Whether `signature` (raw r ‖ s, 64 bytes) verifies over SHA-256 of `data` under `publicKey`
// (65-byte X9.63). Any malformed input is a false answer, never an error.
bool p256Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> signature,
                std::span<const std::uint8_t> data);

// HKDF-SHA256 (RFC 5869): the extract step alone (HMAC keyed with `salt` over `ikm`) and the expand
// step alone (`length` bytes from a pseudorandom key and `info`, at most 8160).
SymmetricKey hkdfExtract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);
std::vector<std::uint8_t> hkdfExpand(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> info,
                                     std::size_t length);

// AES-256-GCM with a 12-byte nonce: the ciphertext followed by the 16-byte tag, and back. Opening
// fails with openFailed on a short input or a tag that does not match.
inline constexpr std::size_t kGCMNonceBytes = 12;
inline constexpr std::size_t kGCMTagBytes = 16;
std::expected<std::vector<std::uint8_t>, CryptoError> aes256GCMSeal(std::span<const std::uint8_t> key,
                                                                    std::span<const std::uint8_t> nonce,
                                                                    std::span<const std::uint8_t> plaintext,
                                                                    std::span<const std::uint8_t> aad);
std::expected<std::vector<std::uint8_t>, CryptoError> aes256GCMOpen(std::span<const std::uint8_t> key,
                                                                    std::span<const std::uint8_t> nonce,
                                                                    std::span<const std::uint8_t> sealed,
                                                                    std::span<const std::uint8_t> aad);

// Fills `out` from the system's cryptographically secure random source (RAND_bytes); a source that
// cannot deliver is a fatal check.
void secureRandom(std::span<std::uint8_t> out);

}  // namespace tamsel::platform
