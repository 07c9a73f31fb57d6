#pragma once
// Small secret strings kept per service and account (generic-password items): the device
// fingerprint and, later, device and pairing keys. One backend is chosen per process when the
// program is built up (makeKeychain). Failures are logged on the "keyring" channel and returned.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/clock.h"

namespace tamsel::platform::keychain {

// An item of one service: its account and value.
using KeychainItems = std::vector<std::pair<std::string, std::string>>;

struct KeychainError {
  std::string message;
  std::string description() const { return message; }
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The item's value; none when there is no such item.
  virtual std::expected<std::optional<std::string>, KeychainError> get(std::string_view service,
                                                                      std::string_view account) = 0;
  // Adds the item, or updates it when it exists.
  virtual std::expected<void, KeychainError> set(std::string_view value, std::string_view service,
                                                 std::string_view account) = 0;
  // Every item of the service, ordered by account.
  virtual std::expected<KeychainItems, KeychainError> items(std::string_view service) = 0;
  // Removes the item; removing one that does not exist succeeds.
  virtual std::expected<void, KeychainError> remove(std::string_view service, std::string_view account) = 0;
  // "secret-service" or "file", for the log.
  virtual std::string_view backendName() const = 0;
  // Whether the item's value outlives this run (false for a secret kept for this run only).
  virtual bool keptAcrossRuns(std::string_view /*service*/, std::string_view /*account*/) const { return true; }
};

// How a program's items are kept. A key the program makes for itself (`programKey` says which) may
// stay in the private file where no secret service answers; every other item is a secret the user
// typed, kept in the secret service or, where none can keep it, for this run only: never in a file.
struct KeychainKinds {
  std::function<bool(std::string_view service, std::string_view account)> programKey;
  // A line for the program's own log: where a secret of an earlier version's file went.
  std::function<void(std::string_view line)> log;
};

// The Secret Service when a session bus and a secret service answer within `timeout` on `clock`,
// else the 0600 file in `fileFolder` (the private state folder) for the program's keys and memory
// for the user's secrets. A program key kept in the file (in an earlier headless run) is still
// found; a user's secret an earlier version left in the file is moved into the secret service, or
// kept for this run, and removed from the file either way.
std::unique_ptr<Keychain> makeKeychain(const std::filesystem::path& fileFolder, Clock& clock, Clock::Duration timeout,
                                       KeychainKinds kinds);

}  // namespace tamsel::platform::keychain
