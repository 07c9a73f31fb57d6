#include "platform/net/udp_socket.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/socket_fd.h"

namespace tamsel::platform::net {

namespace asio = boost::asio;

struct UdpSocket::Impl : std::enable_shared_from_this<UdpSocket::Impl> {
  Impl(asio::io_context& io, int fd, SocketAddress bound)
      : strand(asio::make_strand(io)), socket(strand), local(bound), wildcard(isWildcard(bound)) {
    socket.assign(bound.isV6() ? asio::ip::udp::v6() : asio::ip::udp::v4(), fd);
    socket.non_blocking(true);
  }

  static bool isWildcard(const SocketAddress& address) {
    if (address.isV6()) {
      return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(address.address())->sin6_addr);
    }
    return reinterpret_cast<const sockaddr_in*>(address.address())->sin_addr.s_addr == htonl(INADDR_ANY);
  }

  void waitForDatagrams() {
    socket.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](const boost::system::error_code& error) {
      if (self->closed) return;
      if (error) {
        self->fail(NetError::fromErrno("receive", self->local.text(), error.value()));
        return;
      }
      if (self->drain()) self->waitForDatagrams();
    });
  }

  // Reads the datagrams waiting, at most a batch before the wait is armed again (so that a flood on
  // one socket leaves the io_context's other work its turn); false after an error.
  bool drain() {
    for (int batch = 0; batch < 64; ++batch) {
      Datagram datagram;
      sockaddr_storage from{};
      alignas(cmsghdr) unsigned char control[256];
      iovec vector{buffer.data(), buffer.size()};
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &vector;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      ssize_t got = recvmsg(socket.native_handle(), &message, MSG_DONTWAIT);
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        // An ICMP error of an earlier send (port unreachable) is reported here; it ends nothing.
        if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
        fail(NetError::fromErrno("receive", local.text(), errno));
        return false;
      }
      datagram.bytes = std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got));
      datagram.remote = SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&from), message.msg_namelen).value_or(SocketAddress{});
      datagram.local = local;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info;
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          sockaddr_in address{};
          address.sin_family = AF_INET;
          address.sin_addr = info.ipi_addr;
          address.sin_port = htons(local.port());
          datagram.local = *SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&address), sizeof address);
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
          in6_pktinfo info;
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          sockaddr_in6 address{};
          address.sin6_family = AF_INET6;
          address.sin6_addr = info.ipi6_addr;
          address.sin6_port = htons(local.port());
          if (IN6_IS_ADDR_LINKLOCAL(&info.ipi6_addr)) address.sin6_scope_id = info.ipi6_ifindex;
          datagram.local = *SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&address), sizeof address);
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
          datagram.ecn = *CMSG_DATA(c) & 3;
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS) {
          int trafficClass = 0;
          std::memcpy(&trafficClass, CMSG_DATA(c), sizeof trafficClass);
          datagram.ecn = static_cast<std::uint8_t>(trafficClass & 3);
        }
      }
      onDatagram(datagram);
      if (closed) return false;
    }
    return true;
  }

  void fail(const NetError& error) {
    if (onError) onError(error);
  }

  asio::strand<asio::io_context::executor_type> strand;
  asio::ip::udp::socket socket;
  SocketAddress local;
  bool wildcard;
  std::atomic<bool> closed{false};
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65536);  // the largest UDP payload, reused
  DatagramHandler onDatagram;
  ErrorHandler onError;
};

namespace {

std::expected<int, NetError> openBound(const SocketAddress& address) {
  const std::string where = address.text();
  auto opened = detail::openSocket(address.family(), SOCK_DGRAM, where);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  const int on = 1;
  bool ok;
  if (address.isV6()) {
    ok = setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0 &&
         setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) == 0 &&
         setsockopt(fd, IPPROTO_IPV6, IPV6_RECVTCLASS, &on, sizeof on) == 0;
  } else {
    ok = setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0 &&
         setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof on) == 0;
  }
  if (!ok) {
    int error = errno;
    ::close(fd);
    return std::unexpected(NetError::fromErrno("setsockopt", where, error));
  }
  if (::bind(fd, address.address(), address.length()) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(NetError::fromErrno("bind", where, error));
  }
  return fd;
}

}  // namespace

std::expected<std::unique_ptr<UdpSocket>, NetError> UdpSocket::bind(asio::io_context& io, const SocketAddress& address) {
  if (address.family() == AF_UNSPEC) return std::unexpected(NetError{"bind", "", EAFNOSUPPORT, {}});
  auto fd = openBound(address);
  if (!fd) return std::unexpected(fd.error());
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(*fd, reinterpret_cast<sockaddr*>(&bound), &length);
  auto local = SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&bound), length).value_or(address);
  return std::unique_ptr<UdpSocket>(new UdpSocket(std::make_shared<Impl>(io, *fd, local)));
}

UdpSocket::UdpSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
UdpSocket::~UdpSocket() { close(); }

const SocketAddress& UdpSocket::localAddress() const { return impl_->local; }

void UdpSocket::startReceiving(DatagramHandler onDatagram, ErrorHandler onError) {
  asio::post(impl_->strand, [impl = impl_, onDatagram = std::move(onDatagram), onError = std::move(onError)]() mutable {
    if (impl->closed) return;
    impl->onDatagram = std::move(onDatagram);
    impl->onError = std::move(onError);
    impl->waitForDatagrams();
  });
}

std::expected<void, NetError> UdpSocket::send(std::span<const std::uint8_t> bytes, const SocketAddress& to,
                                               const SocketAddress* from, std::uint8_t ecn) {
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(int))] = {};
  iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_name = const_cast<sockaddr*>(to.address());
  message.msg_namelen = to.length();
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  std::size_t used = 0;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  const bool v6 = impl_->local.isV6();
  if (from != nullptr && impl_->wildcard && from->family() == impl_->local.family()) {
    if (v6) {
      in6_pktinfo info{};
      info.ipi6_addr = reinterpret_cast<const sockaddr_in6*>(from->address())->sin6_addr;
      info.ipi6_ifindex = reinterpret_cast<const sockaddr_in6*>(from->address())->sin6_scope_id;
      c->cmsg_level = IPPROTO_IPV6;
      c->cmsg_type = IPV6_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof info);
      std::memcpy(CMSG_DATA(c), &info, sizeof info);
    } else {
      in_pktinfo info{};
      info.ipi_spec_dst = reinterpret_cast<const sockaddr_in*>(from->address())->sin_addr;
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof info);
      std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    used += CMSG_SPACE(c->cmsg_len - CMSG_LEN(0));
    c = reinterpret_cast<cmsghdr*>(control + used);
  }
  if (ecn != 0) {
    int value = ecn & 3;
    c->cmsg_level = v6 ? IPPROTO_IPV6 : IPPROTO_IP;
    c->cmsg_type = v6 ? IPV6_TCLASS : IP_TOS;
    c->cmsg_len = CMSG_LEN(sizeof value);
    std::memcpy(CMSG_DATA(c), &value, sizeof value);
    used += CMSG_SPACE(sizeof value);
  }
  message.msg_controllen = used;
  if (used == 0) message.msg_control = nullptr;
  for (;;) {
    ssize_t sent = sendmsg(impl_->socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) return {};
    if (errno != EINTR) return std::unexpected(NetError::fromErrno("send", to.text(), errno));
  }
}

std::expected<void, NetError> UdpSocket::allowBroadcast() {
  const int on = 1;
  if (setsockopt(impl_->socket.native_handle(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return std::unexpected(NetError::fromErrno("setsockopt", impl_->local.text(), errno));
  }
  return {};
}

void UdpSocket::close() {
  if (impl_->closed.exchange(true)) return;
  asio::post(impl_->strand, [impl = impl_] {
    boost::system::error_code ignored;
    impl->socket.close(ignored);
    impl->onDatagram = nullptr;
    impl->onError = nullptr;
  });
}

std::expected<WildcardSockets, NetError> bindWildcards(asio::io_context& io, std::uint16_t port) {
  auto v4 = UdpSocket::bind(io, SocketAddress::anyV4(port));
  if (!v4) return std::unexpected(v4.error());
  WildcardSockets sockets;
  const std::uint16_t chosen = (*v4)->localAddress().port();
  sockets.v4 = std::move(*v4);
  auto v6 = UdpSocket::bind(io, SocketAddress::anyV6(chosen));
  if (!v6 && port == 0) v6 = UdpSocket::bind(io, SocketAddress::anyV6(0));
  if (v6) {
    sockets.v6 = std::move(*v6);
  } else {
    sockets.v6Error = v6.error();
  }
  return sockets;
}

}  // namespace tamsel::platform::net
