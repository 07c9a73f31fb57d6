#pragma once
// The device's (or, in the extension's role, the extension's) long-term signing identity. Linux has
// no secure element: the one signer is a P-256 key held in memory, whose raw scalar its owner stores.
#include <expected>
#include <span>

#include "platform/os/p256.h"

namespace tamsel::tab_captions {

class TrustSigner {
 public:
  virtual ~TrustSigner() = default;
  // The 65-byte X9.63 public key (0x04, X, Y).
  virtual const platform::P256PublicKeyBytes& publicKey() const = 0;
  // ECDSA P-256 over SHA-256 of `data`, raw r ‖ s; the platform's error when it cannot sign.
  virtual std::expected<platform::P256Signature, platform::CryptoError> sign(std::span<const std::uint8_t> data) const = 0;
};

// Immutable, safe to share between threads.
class SoftwareSigner final : public TrustSigner {
 public:
  explicit SoftwareSigner(platform::P256PrivateKey key) : key_(std::move(key)) {}
  // From the 32-byte raw private scalar; badPrivateKey for a malformed one.
  static std::expected<SoftwareSigner, platform::CryptoError> fromRaw(std::span<const std::uint8_t> raw) {
    auto key = platform::P256PrivateKey::fromRaw(raw);
    if (!key) return std::unexpected(key.error());
    return SoftwareSigner(std::move(*key));
  }

  const platform::P256PrivateKey& key() const { return key_; }
  const platform::P256PublicKeyBytes& publicKey() const override { return key_.publicKey(); }
  std::expected<platform::P256Signature, platform::CryptoError> sign(std::span<const std::uint8_t> data) const override {
    return key_.sign(data);
  }

 private:
  platform::P256PrivateKey key_;
};

}  // namespace tamsel::tab_captions
