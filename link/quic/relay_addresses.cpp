#include "link/quic/relay_addresses.h"

#include <arpa/inet.h>

#include <cstring>

namespace tamsel::link::quic {

namespace net = platform::net;

namespace {

constexpr std::uint16_t relayPort = 9;  // discard

net::SocketAddress numbered(std::uint32_t number) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(relayPort);
  address.sin6_addr.s6_addr[0] = 0x01;  // 100::/64
  for (int byte = 0; byte < 4; ++byte) address.sin6_addr.s6_addr[15 - byte] = static_cast<std::uint8_t>(number >> (8 * byte));
  return *net::SocketAddress::fromSystem(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// The number an address of the prefix carries, or none for any other address.
std::optional<std::uint32_t> numberOf(const net::SocketAddress& address) {
  if (!address.isV6() || address.port() != relayPort) return std::nullopt;
  const auto& raw = reinterpret_cast<const sockaddr_in6*>(address.address())->sin6_addr.s6_addr;
  if (raw[0] != 0x01) return std::nullopt;
  for (int byte = 1; byte < 12; ++byte) {
    if (raw[byte] != 0) return std::nullopt;
  }
  std::uint32_t number = 0;
  for (int byte = 12; byte < 16; ++byte) number = number << 8 | raw[byte];
  return number;
}

}  // namespace

net::SocketAddress RelayAddresses::local() { return numbered(0); }

bool RelayAddresses::isRelay(const net::SocketAddress& address) { return numberOf(address).has_value(); }

net::SocketAddress RelayAddresses::addressOf(const EndpointID& peer) {
  std::lock_guard lock(lock_);
  auto [found, added] = indexOf_.try_emplace(peer, peers_.size());
  if (added) peers_.push_back(peer);
  return numbered(static_cast<std::uint32_t>(found->second + 1));
}

std::optional<EndpointID> RelayAddresses::peerOf(const net::SocketAddress& address) const {
  const auto number = numberOf(address);
  std::lock_guard lock(lock_);
  if (!number || *number == 0 || *number > peers_.size()) return std::nullopt;
  return peers_[*number - 1];
}

}  // namespace tamsel::link::quic
