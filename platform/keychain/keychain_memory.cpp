#include "platform/keychain/keychain_memory.h"

namespace tamsel::platform::keychain {

std::expected<std::optional<std::string>, KeychainError> RecordingKeychain::get(std::string_view service,
                                                                               std::string_view account) {
  std::lock_guard guard(lock_);
  calls_.push_back("get " + std::string(service) + " " + std::string(account));
  if (failure_) return std::unexpected(*failure_);
  auto found = items_.find({std::string(service), std::string(account)});
  if (found == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

std::expected<void, KeychainError> RecordingKeychain::set(std::string_view value, std::string_view service,
                                                          std::string_view account) {
  std::lock_guard guard(lock_);
  calls_.push_back("set " + std::string(service) + " " + std::string(account));
  if (failure_) return std::unexpected(*failure_);
  items_[{std::string(service), std::string(account)}] = std::string(value);
  return {};
}

std::expected<KeychainItems, KeychainError> RecordingKeychain::items(std::string_view service) {
  std::lock_guard guard(lock_);
  calls_.push_back("items " + std::string(service));
  if (failure_) return std::unexpected(*failure_);
  KeychainItems found;
  for (const auto& [key, value] : items_) {
    if (key.first == service) found.emplace_back(key.second, value);
  }
  return found;
}

std::expected<void, KeychainError> RecordingKeychain::remove(std::string_view service, std::string_view account) {
  std::lock_guard guard(lock_);
  calls_.push_back("remove " + std::string(service) + " " + std::string(account));
  if (failure_) return std::unexpected(*failure_);
  items_.erase({std::string(service), std::string(account)});
  return {};
}

std::vector<std::string> RecordingKeychain::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

void RecordingKeychain::failWith(std::optional<KeychainError> error) {
  std::lock_guard guard(lock_);
  failure_ = std::move(error);
}

}  // namespace tamsel::platform::keychain
