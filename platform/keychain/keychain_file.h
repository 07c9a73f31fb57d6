#pragma once
// The keychain without a secret service: one JSON file "keychain.json" in a private folder
// ({"format": "tamsel-keychain/1", "items": [{"account", "service", "value"}]}), mode 0600, opened
// with O_NOFOLLOW and replaced atomically on every change. A file that is not a regular file of
// this user with mode 0600, or that does not parse, is refused and never rewritten, so that
// nothing in it is lost and a planted file is never trusted.
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/keychain/keychain.h"

namespace tamsel::platform::keychain {

class FileKeychain final : public Keychain {
 public:
  explicit FileKeychain(std::filesystem::path folder);

  std::expected<std::optional<std::string>, KeychainError> get(std::string_view service,
                                                              std::string_view account) override;
  std::expected<void, KeychainError> set(std::string_view value, std::string_view service,
                                         std::string_view account) override;
  std::expected<KeychainItems, KeychainError> items(std::string_view service) override;
  std::expected<void, KeychainError> remove(std::string_view service, std::string_view account) override;
  std::string_view backendName() const override { return "file"; }

  struct StoredItem {
    std::string service, account, value;
  };
  // Every item of every service, ordered by service and account.
  std::expected<std::vector<StoredItem>, KeychainError> everything();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::mutex lock_;  // one read-modify-write at a time in this process
};

}  // namespace tamsel::platform::keychain
