#pragma once
// The messages a TV companion being set up and this machine exchange: the companion's `state` (its
// device, who is signed in, the server it uses, the Quick Connect code it shows, the servers it
// found) and `useServer`, the server it is to use. JSON with the keys as written here; on the wire
// each message is one frame of a 4-byte big-endian length and its JSON (tv_setup_connection.h).
//
// A state's code is outside input: nothing here approves it. Approving a code
// (JellyfinSessionCalls::authorizeQuickConnect) is the host's call, after it has shown the user the
// device and the code and the user agreed.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tamsel::player {

struct TVSetupState {
  std::string device;
  std::optional<std::string> signedIn{};
  std::optional<std::string> server{};
  std::optional<std::string> serverId{};
  std::optional<std::string> serverName{};
  std::optional<std::string> code{};
  std::vector<std::string> found;

  bool operator==(const TVSetupState&) const = default;
};

struct TVSetupUseServer {
  std::string url;
  bool operator==(const TVSetupUseServer&) const = default;
};

// {"state": {"_0": <state>}} or {"useServer": {"url": <text>}}; exactly one of the two keys.
using TVSetupMessage = std::variant<TVSetupState, TVSetupUseServer>;

// Compact JSON; absent optional fields are left out.
std::string tvSetupJSON(const TVSetupMessage& message);
// Reads one message; the error is the reading error's text ("Invalid number of keys found, expected
// one." for both keys or neither).
std::expected<TVSetupMessage, std::string> tvSetupMessage(std::span<const std::uint8_t> bytes);

}  // namespace tamsel::player
