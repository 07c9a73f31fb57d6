#pragma once
// One IPv4 or IPv6 socket address (with the IPv6 scope), in the system's own form so that a QUIC
// stack and the socket calls take it as it stands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>

namespace tamsel::platform::net {

class SocketAddress {
 public:
  SocketAddress() = default;
  // From a socket call's result; none for another family or a short length.
  static std::optional<SocketAddress> fromSystem(const sockaddr* address, socklen_t length);
  // A numeric host ("127.0.0.1", "::", "fe80::1%eth0") and a port; none when the host is no address.
  static std::optional<SocketAddress> make(std::string_view host, std::uint16_t port);
  // "127.0.0.1:8790" or "[::1]:8790" (link-local ones with "%<interface>").
  static std::optional<SocketAddress> parse(std::string_view text);

  static SocketAddress loopbackV4(std::uint16_t port) { return *make("127.0.0.1", port); }
  static SocketAddress anyV4(std::uint16_t port) { return *make("0.0.0.0", port); }
  static SocketAddress anyV6(std::uint16_t port) { return *make("::", port); }

  int family() const { return storage_.ss_family; }  // AF_INET, AF_INET6, or AF_UNSPEC when empty
  bool isV6() const { return family() == AF_INET6; }
  std::uint16_t port() const;
  SocketAddress withPort(std::uint16_t port) const;
  // The numeric host without brackets ("fe80::1%eth0").
  std::string host() const;
  // "host:port", IPv6 hosts in brackets.
  std::string text() const;
  // The source that per-peer limits count by: an IPv4 host ("127.0.0.2", also when mapped into
  // IPv6), or an IPv6 host's /64 ("2001:db8:1:2::/64"), the least a site is given.
  std::string sourceGroup() const;

  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  sockaddr* address() { return reinterpret_cast<sockaddr*>(&storage_); }
  socklen_t length() const;

  bool operator==(const SocketAddress& other) const { return text() == other.text(); }

 private:
  sockaddr_storage storage_{};
};

}  // namespace tamsel::platform::net
