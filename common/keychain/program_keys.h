#pragma once
// Which keychain items both programs make for themselves: the device fingerprint, the extension
// device key, the link's endpoint secret, the media client's device id and its import markers.
// They may stay in the private 0600 file where no secret service answers; every other item (the
// model hub's token, media-server sign-ins) is a secret the user typed.
#include <functional>
#include <string_view>

#include "platform/keychain/keychain.h"

namespace tamsel::common {

bool isProgramKey(std::string_view service, std::string_view account);

// The kinds for makeKeychain, with `log` for the lines of a secret moved out of an earlier file.
platform::keychain::KeychainKinds keychainKinds(std::function<void(std::string_view)> log);

// The keychain of this process, made on first use in the private state folder, its lines in
// Tamsel's log with `prefix` ("APP"); none without that folder. One a process, so that a secret an
// earlier version's file held, kept for the run, is found by every part of it.
platform::keychain::Keychain* processKeychain(std::string_view prefix = "APP");

}  // namespace tamsel::common
