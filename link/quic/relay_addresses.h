#pragma once
// Peers reached through the home relay stand as socket addresses of their own in 100::/64 (the
// discard-only prefix, which nothing routes), so that the QUIC stack sees the relay as one more
// path: a datagram from a relayed peer arrives from its address, and one sent to it goes to the relay.
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "link/transport/endpoint_id.h"
#include "platform/net/socket_address.h"

namespace tamsel::link::quic {

class RelayAddresses {
 public:
  // This node's own end of every relay path.
  static platform::net::SocketAddress local();
  static bool isRelay(const platform::net::SocketAddress& address);

  // The peer's address, the same for the node's whole life.
  platform::net::SocketAddress addressOf(const EndpointID& peer);
  // The peer an address stands for; none for an address this table never gave out.
  std::optional<EndpointID> peerOf(const platform::net::SocketAddress& address) const;

 private:
  mutable std::mutex lock_;
  std::vector<EndpointID> peers_;
  std::unordered_map<EndpointID, std::size_t> indexOf_;
};

}  // namespace tamsel::link::quic
