#include "link/quic/node_identity.h"

#include <memory>

#include <openssl/evp.h>

#include "platform/base/check.h"

namespace tamsel::link::quic {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key keyOfSecret(std::span<const std::uint8_t, 32> secret) {
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size()), &EVP_PKEY_free);
  TAMSEL_CHECK(key != nullptr, "OpenSSL refused an Ed25519 secret");  // any 32 bytes are a secret
  return key;
}

}  // namespace

EndpointID endpointIdOfSecret(std::span<const std::uint8_t, 32> secret) {
  const auto key = keyOfSecret(secret);
  std::array<std::uint8_t, 32> id{};
  std::size_t length = id.size();
  TAMSEL_CHECK(EVP_PKEY_get_raw_public_key(key.get(), id.data(), &length) == 1 && length == id.size(),
               "no Ed25519 public key");
  return *EndpointID::fromBytes(id);
}

std::array<std::uint8_t, 64> signWithSecret(std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t> message) {
  const auto key = keyOfSecret(secret);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<std::uint8_t, 64> signature{};
  std::size_t length = signature.size();
  TAMSEL_CHECK(context != nullptr && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                   EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) == 1 &&
                   length == signature.size(),
               "Ed25519 signing failed");
  return signature;
}

}  // namespace tamsel::link::quic
