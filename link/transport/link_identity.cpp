#include "link/transport/link_identity.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <optional>

#include "link/transport/endpoint_id.h"
#include "link/transport/link_flavor.h"

namespace tamsel::link::TamselLinkIdentity {

namespace {

IdentityError keychainError(const platform::keychain::KeychainError& error) {
  return {IdentityError::Kind::keychain, error.description()};
}

// The stored secret; none when there is no item or it holds no secret (it is then deleted).
std::expected<std::optional<Secret>, IdentityError> load(platform::keychain::Keychain& keychain, std::string_view service) {
  auto stored = keychain.get(service, account);
  if (!stored) return std::unexpected(keychainError(stored.error()));
  if (!*stored) return std::optional<Secret>();
  if (auto id = EndpointID::fromHex(**stored); id && (*stored)->size() == 64) {
    Secret secret{};
    std::copy(id->bytes().begin(), id->bytes().end(), secret.begin());
    return std::optional<Secret>(secret);
  }
  (void)keychain.remove(service, account);  // as good as absent either way
  return std::optional<Secret>();
}

}  // namespace

std::string serviceFor(std::string_view prefix) { return std::string(prefix) + ".link"; }

const std::string& service() {
  static const std::string name = serviceFor(TamselLinkFlavor::idPrefix());
  return name;
}

std::expected<Secret, IdentityError> loadOrCreateSecret(platform::keychain::Keychain& keychain, std::string_view service) {
  auto loaded = load(keychain, service);
  if (!loaded) return std::unexpected(loaded.error());
  if (*loaded) return **loaded;

  Secret secret{};
  if (const int status = RAND_bytes(secret.data(), static_cast<int>(secret.size())); status != 1) {
    return std::unexpected(IdentityError{IdentityError::Kind::randomness, std::to_string(ERR_get_error())});
  }
  const auto id = EndpointID::fromBytes(secret);
  std::string hex = id->hex();
  auto stored = keychain.set(hex, service, account);
  std::fill(hex.begin(), hex.end(), '\0');
  if (!stored) return std::unexpected(keychainError(stored.error()));
  return secret;
}

}  // namespace tamsel::link::TamselLinkIdentity
