#pragma once
// This machine's LAN socket addresses, for a connection ticket's direct addresses and the discovery
// advertisement: every address of an interface that is up and not loopback, IPv4 before IPv6 (each
// family in the system's interface order), link-local IPv6 ones with their interface as scope.
#include <cstdint>
#include <vector>

#include "platform/net/socket_address.h"

namespace tamsel::platform::net {

std::vector<SocketAddress> lanAddresses(std::uint16_t port);

}  // namespace tamsel::platform::net
