#pragma once
// UDP sockets for a QUIC endpoint: one socket per family (the IPv6 one IPv6-only, so that a taken
// IPv6 port never fails the IPv4 bind), each datagram reported with the local address it came in
// on and its ECN bits, and sends that leave from a chosen local address of a wildcard socket.
//
// The io_context is the caller's: the receive handler runs on its threads, one datagram at a time
// (the socket's own strand). Sends are synchronous and never block (a full send buffer is EAGAIN).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/net/net_error.h"
#include "platform/net/socket_address.h"

namespace boost::asio {
class io_context;
}

namespace tamsel::platform::net {

// Valid during the receive handler only: the bytes live in the socket's own buffer.
struct Datagram {
  std::span<const std::uint8_t> bytes;
  SocketAddress local;   // where it was addressed to (the packet's own destination on a wildcard socket)
  SocketAddress remote;  // where it came from
  std::uint8_t ecn = 0;  // the two ECN bits of its TOS or traffic class
};

class UdpSocket {
 public:
  using DatagramHandler = std::function<void(const Datagram&)>;
  using ErrorHandler = std::function<void(const NetError&)>;

  // Binds `address` (port 0: the system chooses). Errors name the step and the address
  // ("bind 0.0.0.0:39673: EADDRINUSE").
  static std::expected<std::unique_ptr<UdpSocket>, NetError> bind(boost::asio::io_context& io,
                                                                 const SocketAddress& address);
  ~UdpSocket();  // closes
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // The bound address, with the port the system chose.
  const SocketAddress& localAddress() const;
  // Calls `onDatagram` for every datagram until close() or a receive error, which `onError` is told
  // once. At most one call.
  void startReceiving(DatagramHandler onDatagram, ErrorHandler onError);
  // Sends one datagram to `to`; with `from`, it leaves from that local address (a wildcard socket's
  // reply goes out from the address its request came in on). `ecn` sets the two ECN bits.
  std::expected<void, NetError> send(std::span<const std::uint8_t> bytes, const SocketAddress& to,
                                     const SocketAddress* from = nullptr, std::uint8_t ecn = 0);
  // Lets sends go to a broadcast address (SO_BROADCAST); "setsockopt" with the errno when refused.
  std::expected<void, NetError> allowBroadcast();
  // Stops receiving and closes the socket; handlers are not called afterwards. Any thread.
  void close();

  struct Impl;

 private:
  explicit UdpSocket(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The two wildcard sockets of an endpoint on one port: 0.0.0.0 required (its failure is the result),
// :: on the same port not required (its failure is kept beside the IPv4 socket). Port 0: the IPv4
// socket's chosen port is asked for on IPv6 too, and where that is taken the system chooses another.
struct WildcardSockets {
  std::unique_ptr<UdpSocket> v4;
  std::unique_ptr<UdpSocket> v6;  // none when its bind failed
  std::optional<NetError> v6Error;
};
std::expected<WildcardSockets, NetError> bindWildcards(boost::asio::io_context& io, std::uint16_t port);

}  // namespace tamsel::platform::net
