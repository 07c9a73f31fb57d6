#include "platform/os/ed25519.h"

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

namespace tamsel::platform {

bool Ed25519PublicKey::isValidSignature(std::span<const std::uint8_t> signature,
                                        std::span<const std::uint8_t> data) const {
  if (raw_.size() != keyBytes || signature.size() != signatureBytes) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_.data(), raw_.size()), &EVP_PKEY_free);
  if (!key) {
    ERR_clear_error();
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 hashes internally: no digest is named, and the message goes in one call.
  static const std::uint8_t nothing = 0;  // OpenSSL wants a pointer even for an empty message
  bool valid = context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
               EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                                data.empty() ? &nothing : data.data(), data.size()) == 1;
  // A refused signature leaves entries on this thread's OpenSSL error queue, where a later TLS call
  // on the same thread would find them.
  if (!valid) ERR_clear_error();
  return valid;
}

}  // namespace tamsel::platform
