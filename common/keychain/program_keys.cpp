#include "common/keychain/program_keys.h"

#include "common/tamsel_log.h"
#include "platform/os/user_folders.h"

#include <array>
#include <chrono>
#include <memory>
#include <string>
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

platform::keychain::Keychain* processKeychain(std::string_view prefix) {
  static const std::unique_ptr<platform::keychain::Keychain> keychain =
      [logPrefix = std::string(prefix)]() -> std::unique_ptr<platform::keychain::Keychain> {
    auto state = platform::userStateFolder();
    if (!state) return nullptr;
    return platform::keychain::makeKeychain(
        *state, platform::Clock::monotonic(), std::chrono::seconds(1),
        keychainKinds([logPrefix](std::string_view line) { TamselLog::write(logPrefix, line); }));
  }();
  return keychain.get();
}

}  // namespace tamsel::common
