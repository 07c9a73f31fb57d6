#include "platform/keychain/keychain_split.h"

#include "platform/keychain/keychain_log.h"

namespace tamsel::platform::keychain {
namespace {

std::string itemName(std::string_view service, std::string_view account) {
  return std::string(service) + " / " + std::string(account);
}

}  // namespace

SplitKeychain::SplitKeychain(std::unique_ptr<SecretServiceKeychain> service, std::unique_ptr<FileKeychain> file,
                             KeychainKinds kinds)
    : service_(std::move(service)), file_(std::move(file)), kinds_(std::move(kinds)) {
  moveSecretsOutOfTheFile();
}

bool SplitKeychain::programKey(std::string_view service, std::string_view account) const {
  return kinds_.programKey && kinds_.programKey(service, account);
}

void SplitKeychain::say(const std::string& line) const {
  keychainLog().info(line);
  if (kinds_.log) kinds_.log(line);
}

void SplitKeychain::moveSecretsOutOfTheFile() {
  auto stored = file_->everything();
  if (!stored) return;  // a refused file is logged where it is read, and never rewritten
  const std::string file = file_->path().string();
  for (auto& found : *stored) {
    if (programKey(found.service, found.account)) continue;
    const std::string name = itemName(found.service, found.account);
    if (service_) {
      if (auto kept = service_->set(found.value, found.service, found.account)) {
        say("KEYRING: moved " + name + " from the file " + file + " into the secret service");
      } else {
        run_[{found.service, found.account}] = found.value;
        say("KEYRING: kept " + name + " of the file " + file + " for this run only (" + kept.error().description() + ")");
      }
    } else {
      run_[{found.service, found.account}] = found.value;
      say("KEYRING: kept " + name + " of the file " + file + " for this run only (no secret service answers)");
    }
    if (auto removed = file_->remove(found.service, found.account); !removed)
      say("KEYRING: " + name + " could not be removed from the file " + file + ": " + removed.error().description());
  }
}

std::expected<std::optional<std::string>, KeychainError> SplitKeychain::get(std::string_view service,
                                                                           std::string_view account) {
  {
    std::lock_guard guard(lock_);
    if (auto found = run_.find({std::string(service), std::string(account)}); found != run_.end())
      return std::optional<std::string>(found->second);
  }
  if (service_) return service_->get(service, account);
  if (programKey(service, account)) return file_->get(service, account);
  return std::optional<std::string>();
}

std::expected<void, KeychainError> SplitKeychain::set(std::string_view value, std::string_view service,
                                                      std::string_view account) {
  if (programKey(service, account)) return service_ ? service_->set(value, service, account) : file_->set(value, service, account);
  // The value replaces any kept for the run, whether or not it can be kept itself.
  {
    std::lock_guard guard(lock_);
    run_.erase({std::string(service), std::string(account)});
  }
  if (!service_)
    return std::unexpected(failed("no secret service answers to keep " + itemName(service, account) +
                                  "; a secret you typed is kept in no file"));
  return service_->set(value, service, account);
}

std::expected<KeychainItems, KeychainError> SplitKeychain::items(std::string_view service) {
  std::map<std::string, std::string> byAccount;
  if (service_) {
    auto found = service_->items(service);
    if (!found) return std::unexpected(found.error());
    for (auto& [account, value] : *found) byAccount[account] = std::move(value);
  } else {
    auto found = file_->items(service);
    if (!found) return std::unexpected(found.error());
    for (auto& [account, value] : *found)
      if (programKey(service, account)) byAccount[account] = std::move(value);
  }
  std::lock_guard guard(lock_);
  for (const auto& [key, value] : run_)
    if (key.first == service) byAccount[key.second] = value;
  return KeychainItems(byAccount.begin(), byAccount.end());
}

std::expected<void, KeychainError> SplitKeychain::remove(std::string_view service, std::string_view account) {
  {
    std::lock_guard guard(lock_);
    run_.erase({std::string(service), std::string(account)});
  }
  return service_ ? service_->remove(service, account) : file_->remove(service, account);
}

bool SplitKeychain::keptAcrossRuns(std::string_view service, std::string_view account) const {
  std::lock_guard guard(lock_);
  return !run_.contains({std::string(service), std::string(account)});
}

}  // namespace tamsel::platform::keychain
