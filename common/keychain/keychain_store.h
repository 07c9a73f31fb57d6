#pragma once
// KeychainStore: the application's own generic-password items, one per account, under the store's
// one service name ("device_fingerprint" for the report sender). A thin layer over the keychain the
// program chose when it was built up: failures are logged there and read here as "nothing" or false.
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain/keychain.h"

namespace tamsel::common {

class KeychainStore {
 public:
  // `keychain` must outlive the store; `service` names the application's items (its bundle id).
  KeychainStore(platform::keychain::Keychain& keychain, std::string service);

  // The value stored for `account`; nothing when there is none or it cannot be read.
  std::optional<std::string> get(std::string_view account) const;
  // Stores `value` for `account`, replacing an existing item; whether it was stored.
  bool set(std::string_view value, std::string_view account) const;
  // Removes the item for `account` (none there is no failure); whether it is gone.
  bool remove(std::string_view account) const;

  // Whether the item outlives this run (false for a secret an earlier file held, kept for this run).
  bool keptAcrossRuns(std::string_view account) const;

  const std::string& service() const { return service_; }

 private:
  platform::keychain::Keychain& keychain_;
  std::string service_;
};

}  // namespace tamsel::common
