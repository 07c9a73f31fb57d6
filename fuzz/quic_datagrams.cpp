// Datagrams from the network as an accepting node's QUIC endpoint takes them (routing by connection
// id, ngtcp2's first-packet check, a new connection's handshake over GnuTLS). The input is a run of
// datagrams, each behind its length in two bytes (big-endian). Contract: no crash, no hang; the
// endpoint closes cleanly afterwards.
#include <array>

#include "fuzz/support/fuzz_target.h"
#include "link/quic/quic_endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace quic = tamsel::link::quic;
  namespace net = tamsel::platform::net;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  static const std::array<std::uint8_t, 32> secret{7, 1, 2, 3};
  // No sockets: what the endpoint answers goes nowhere.
  auto endpoint = quic::QuicEndpoint::bind(secret, 0, false, [](const auto&) {}, std::chrono::seconds(10));
  TAMSEL_CHECK(endpoint.has_value(), "an endpoint without sockets binds");
  const auto local = net::SocketAddress::loopbackV4(39673);
  const auto remote = *net::SocketAddress::make("127.0.0.2", 50000);
  for (std::size_t at = 0; at + 2 <= size;) {
    const std::size_t length = std::min<std::size_t>((std::size_t{data[at]} << 8) | data[at + 1], size - at - 2);
    (*endpoint)->receive({{data + at + 2, length}, local, remote, 0});
    at += 2 + length;
  }
  (*endpoint)->close();
  return 0;
}
