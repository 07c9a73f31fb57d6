#pragma once
// The keychain's log channel, for its backends: a failure is logged once, where it happens, and
// returned.
#include <string>

#include "platform/keychain/keychain.h"
#include "platform/os/logger.h"

namespace tamsel::platform::keychain {

inline const Logger& keychainLog() {
  static const Logger logger("org.tamsel", "keyring");
  return logger;
}

inline KeychainError failed(std::string message) {
  keychainLog().error(message);
  return KeychainError{std::move(message)};
}

}  // namespace tamsel::platform::keychain
