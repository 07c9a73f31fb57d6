#include "common/keychain/keychain_store.h"

#include <utility>

namespace tamsel::common {

KeychainStore::KeychainStore(platform::keychain::Keychain& keychain, std::string service)
    : keychain_(keychain), service_(std::move(service)) {}

std::optional<std::string> KeychainStore::get(std::string_view account) const {
  auto value = keychain_.get(service_, account);
  if (!value) return std::nullopt;
  return *value;
}

bool KeychainStore::set(std::string_view value, std::string_view account) const {
  return keychain_.set(value, service_, account).has_value();
}

bool KeychainStore::remove(std::string_view account) const { return keychain_.remove(service_, account).has_value(); }

bool KeychainStore::keptAcrossRuns(std::string_view account) const { return keychain_.keptAcrossRuns(service_, account); }

}  // namespace tamsel::common
