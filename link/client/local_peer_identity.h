#pragma once
// Who a local-socket peer is, as the peer check found it: the manifest's identifier of the program
// it runs, the installation's team, its pid, and whether it passed (with the reason when not).
#include <cstdint>
#include <optional>
#include <string>

namespace tamsel::link {

struct LocalPeerIdentity {
  std::string signingIdentifier = "?";
  std::string teamIdentifier = "?";
  std::int32_t processIdentifier = 0;  // 0 when the socket could not tell
  bool satisfiesRequirement = false;
  std::optional<std::string> rejection;  // absent exactly when satisfiesRequirement
  bool operator==(const LocalPeerIdentity&) const = default;
};

}  // namespace tamsel::link
