#include "link/native/node_identity.h"

#include <array>
#include <memory>

#include <openssl/evp.h>

#include "platform/base/check.h"

namespace tamsel::link::native {

EndpointID endpointIdOfSecret(std::span<const std::uint8_t, 32> secret) {
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size()), &EVP_PKEY_free);
  TAMSEL_CHECK(key != nullptr, "OpenSSL refused an Ed25519 secret");  // any 32 bytes are a secret
  std::array<std::uint8_t, 32> id{};
  std::size_t length = id.size();
  TAMSEL_CHECK(EVP_PKEY_get_raw_public_key(key.get(), id.data(), &length) == 1 && length == id.size(),
               "no Ed25519 public key");
  return *EndpointID::fromBytes(id);
}

}  // namespace tamsel::link::native
