#pragma once
// Test support: what a keychain get answered, with an error shown as text so that a failure reads
// well in a comparison.
#include <optional>
#include <string>

#include "platform/keychain/keychain.h"

namespace tamsel::platform::keychain::testing {

inline std::optional<std::string> answered(const std::expected<std::optional<std::string>, KeychainError>& got) {
  if (!got) return "<error: " + got.error().description() + ">";
  return *got;
}

}  // namespace tamsel::platform::keychain::testing
