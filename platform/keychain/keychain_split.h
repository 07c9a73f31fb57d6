#pragma once
// The keychain a program is given: its own keys and the user's secrets, each kept where it may be
// (see KeychainKinds). A user's secret that no secret service can keep is refused, so the caller
// can say so and keep it for the run itself; one an earlier version left in the file is moved out
// of it when the keychain is made, into the secret service or into memory for this run.
#include <map>
#include <memory>
#include <mutex>

#include "platform/keychain/keychain.h"
#include "platform/keychain/keychain_file.h"
#include "platform/keychain/keychain_secret.h"

namespace tamsel::platform::keychain {

class SplitKeychain final : public Keychain {
 public:
  // `service`: none where no secret service answers. `file`: the private file in the state folder.
  SplitKeychain(std::unique_ptr<SecretServiceKeychain> service, std::unique_ptr<FileKeychain> file, KeychainKinds kinds);

  std::expected<std::optional<std::string>, KeychainError> get(std::string_view service,
                                                              std::string_view account) override;
  std::expected<void, KeychainError> set(std::string_view value, std::string_view service,
                                         std::string_view account) override;
  std::expected<KeychainItems, KeychainError> items(std::string_view service) override;
  std::expected<void, KeychainError> remove(std::string_view service, std::string_view account) override;
  std::string_view backendName() const override { return service_ ? "secret-service" : "file"; }
  bool keptAcrossRuns(std::string_view service, std::string_view account) const override;

 private:
  using Key = std::pair<std::string, std::string>;
  bool programKey(std::string_view service, std::string_view account) const;
  void say(const std::string& line) const;
  void moveSecretsOutOfTheFile();

  std::unique_ptr<SecretServiceKeychain> service_;
  std::unique_ptr<FileKeychain> file_;
  KeychainKinds kinds_;
  mutable std::mutex lock_;
  std::map<Key, std::string> run_;  // secrets of an earlier file, kept for this run only
};

}  // namespace tamsel::platform::keychain
