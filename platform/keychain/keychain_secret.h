#pragma once
// The keychain on the Secret Service (libsecret): items of the schema "org.tamsel.Password" with
// the attributes "service" and "account", stored in the default collection. A get that finds
// nothing there (or cannot ask) also looks in the file keychain, so that a value kept in a headless
// run is not replaced later by a new one. Every call gives up after `timeout` on `clock`, so a
// service that hangs (or a collection that would ask for a password) never hangs the caller.
#include <memory>

#include "platform/keychain/keychain.h"
#include "platform/keychain/keychain_file.h"

namespace tamsel::platform::keychain {

class SecretServiceKeychain final : public Keychain {
 public:
  SecretServiceKeychain(std::unique_ptr<FileKeychain> file, Clock& clock, Clock::Duration timeout);

  std::expected<std::optional<std::string>, KeychainError> get(std::string_view service,
                                                              std::string_view account) override;
  std::expected<void, KeychainError> set(std::string_view value, std::string_view service,
                                         std::string_view account) override;
  std::expected<KeychainItems, KeychainError> items(std::string_view service) override;
  std::expected<void, KeychainError> remove(std::string_view service, std::string_view account) override;
  std::string_view backendName() const override { return "secret-service"; }

  // Whether a secret service answers a lookup within the timeout (on the session bus GLib uses).
  static std::expected<void, KeychainError> probe(Clock& clock, Clock::Duration timeout);

 private:
  std::expected<std::optional<std::string>, KeychainError> lookup(std::string_view service, std::string_view account);

  std::unique_ptr<FileKeychain> file_;
  Clock& clock_;
  Clock::Duration timeout_;
};

}  // namespace tamsel::platform::keychain
