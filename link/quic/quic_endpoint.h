#pragma once
// A node's QUIC endpoint: its UDP sockets on the link runtime, the connection ids that route each
// datagram to its connection, the connections it dials and, when accepting, those it accepts.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/quic/link_error.h"
#include "link/quic/quic_connection.h"
#include "link/transport/endpoint_id.h"
#include "platform/net/net_error.h"
#include "platform/net/socket_address.h"

namespace tamsel::link::quic {

class QuicEndpoint {
 public:
  using IncomingHandler = std::function<void(const Conn&)>;

  // Binds the wildcard sockets on `port` (0.0.0.0 required, :: not; 0 lets the system choose), or
  // none when `direct` is false. With `onIncoming` the endpoint accepts connections offering the
  // link's protocol name and hands each to it (under the endpoint lock) once its handshake
  // completed; without, incoming handshakes are ignored. With `relay` (a "ws://" or "wss://" URL) it also keeps
  // a connection to that relay server, its home relay, which carries a path of its own.
  static std::expected<std::unique_ptr<QuicEndpoint>, platform::net::NetError> bind(
      std::span<const std::uint8_t, 32> secret, std::uint16_t port, bool direct, IncomingHandler onIncoming,
      std::chrono::milliseconds idleTimeout, std::optional<std::string> relay = std::nullopt);
  ~QuicEndpoint();  // closes
  QuicEndpoint(const QuicEndpoint&) = delete;
  QuicEndpoint& operator=(const QuicEndpoint&) = delete;

  // The bound socket addresses (wildcards with their ports).
  std::vector<platform::net::SocketAddress> localAddresses() const;
  // Where this endpoint may be reached directly: its interfaces' addresses for each bound socket.
  std::vector<platform::net::SocketAddress> interfaceAddresses() const;
  // The home relay, when relays are in use (online or not).
  const RelayClient* relay() const { return core_->relay.get(); }

  // Dials `peer` and waits for the handshake that shows its key, at most until `deadline` (none: no
  // limit): through the home relay when `relays` names it (waiting for it to be online), else at
  // the first of `addresses` this endpoint has a socket for.
  std::expected<Conn, LinkError> connect(const EndpointID& peer,
                                                                    std::span<const std::string> relays,
                                                                    std::span<const platform::net::SocketAddress> addresses,
                                                                    std::optional<std::chrono::steady_clock::time_point> deadline);
  // One datagram from the network: to the connection its id names, or, on an accepting endpoint, a
  // client's first Initial packet that starts one. Anything else is dropped.
  void receive(const platform::net::Datagram& datagram);

  // Closes every connection (code 0, "closed") and the sockets; nothing is accepted afterwards.
  void close();
  bool closed() const;

 private:
  explicit QuicEndpoint(std::shared_ptr<EndpointCore> core) : core_(std::move(core)) {}

  std::shared_ptr<EndpointCore> core_;
};

}  // namespace tamsel::link::quic
