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

std::vector<std::string> RecordingKeychain::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

void RecordingKeychain::failWith(std::optional<KeychainError> error) {
  std::lock_guard guard(lock_);
  failure_ = std::move(error);
}

}  // namespace tamsel::platform::keychain
