#pragma once
// The twin for tests: items in memory, every call kept, and failures on demand.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/keychain/keychain.h"

namespace tamsel::platform::keychain {

class RecordingKeychain final : public Keychain {
 public:
  std::expected<std::optional<std::string>, KeychainError> get(std::string_view service,
                                                              std::string_view account) override;
  std::expected<void, KeychainError> set(std::string_view value, std::string_view service,
                                         std::string_view account) override;
  std::expected<KeychainItems, KeychainError> items(std::string_view service) override;
  std::expected<void, KeychainError> remove(std::string_view service, std::string_view account) override;
  std::string_view backendName() const override { return "memory"; }

  // "get <service> <account>", "set <service> <account>", "items <service>" and
  // "remove <service> <account>" (values are never kept in the record).
  std::vector<std::string> calls() const;
  // While set, every call fails with this error.
  void failWith(std::optional<KeychainError> error);

 private:
  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::vector<std::string> calls_;
  std::optional<KeychainError> failure_;
};

}  // namespace tamsel::platform::keychain
