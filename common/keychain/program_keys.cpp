#include "common/keychain/program_keys.h"

#include <array>
#include <algorithm>

namespace tamsel::common {

bool isProgramKey(std::string_view /*service*/, std::string_view account) {
  static constexpr std::array<std::string_view, 4> made = {"device_fingerprint", "extension_device_key", "endpoint-secret",
                                                           "device-id"};
  return std::ranges::find(made, account) != made.end() || account.starts_with("imported ");
}

platform::keychain::KeychainKinds keychainKinds(std::function<void(std::string_view)> log) {
  return {.programKey = isProgramKey, .log = std::move(log)};
}

}  // namespace tamsel::common
