#include "platform/net/udp_socket.h"

#include <future>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/tests/io_thread.h"
#include "platform/testing/hex_bytes.h"

namespace tamsel::platform::net {
namespace {

using testing::awaitValue;
using testing::IoThread;

using platform::testing::bytesOf;

// What a test keeps of a datagram past the handler.
struct Received {
  std::string text;
  SocketAddress local;
  SocketAddress remote;
  std::uint8_t ecn = 0;
  static Received of(const Datagram& datagram) {
    return {std::string(datagram.bytes.begin(), datagram.bytes.end()), datagram.local, datagram.remote, datagram.ecn};
  }
};

// A plain socket of the other end, bound to `address`; the test's independent peer.
struct PlainSocket {
  explicit PlainSocket(const SocketAddress& address) {
    fd = ::socket(address.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (address.isV6()) {
      int on = 1;
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    timeval wait{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    bound = ::bind(fd, address.address(), address.length()) == 0;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    this->local = *SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&local), length);
  }
  ~PlainSocket() { ::close(fd); }
  void sendTo(const SocketAddress& to, std::string_view text) const {
    ASSERT_EQ(sendto(fd, text.data(), text.size(), 0, to.address(), to.length()), static_cast<ssize_t>(text.size()));
  }
  // The next datagram's text and its sender.
  std::pair<std::string, SocketAddress> receive() const {
    char buffer[2048];
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0) return {};
    return {std::string(buffer, static_cast<std::size_t>(got)),
            *SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&from), length)};
  }
  int fd = -1;
  bool bound = false;
  SocketAddress local;
};

TEST(UdpSocket, TakenIpv6PortLeavesTheIpv4BindAlone) {
  IoThread thread;
  PlainSocket taken(SocketAddress::anyV6(0));
  if (!taken.bound) GTEST_SKIP() << "no IPv6 in this machine's network";
  const auto port = taken.local.port();

  auto sockets = bindWildcards(thread.io(), port);
  ASSERT_TRUE(sockets.has_value()) << sockets.error().description();
  EXPECT_EQ(sockets->v4->localAddress().text(), "0.0.0.0:" + std::to_string(port));
  EXPECT_EQ(sockets->v6, nullptr);
  ASSERT_TRUE(sockets->v6Error.has_value());
  EXPECT_EQ(sockets->v6Error->description(), "bind [::]:" + std::to_string(port) + ": EADDRINUSE");
}

TEST(UdpSocket, TakenIpv4PortIsTheBindError) {
  IoThread thread;
  PlainSocket taken(SocketAddress::anyV4(0));
  ASSERT_TRUE(taken.bound);
  const auto port = std::to_string(taken.local.port());

  auto sockets = bindWildcards(thread.io(), taken.local.port());
  ASSERT_FALSE(sockets.has_value());
  EXPECT_EQ(sockets.error().description(), "bind 0.0.0.0:" + port + ": EADDRINUSE");
  EXPECT_EQ(sockets.error().code, EADDRINUSE);
}

TEST(UdpSocket, PortZeroBindsBothFamiliesOnOneChosenPort) {
  IoThread thread;
  auto sockets = bindWildcards(thread.io(), 0);
  ASSERT_TRUE(sockets.has_value()) << sockets.error().description();
  EXPECT_NE(sockets->v4->localAddress().port(), 0);
  if (sockets->v6 == nullptr) GTEST_SKIP() << "no IPv6 here: " << sockets->v6Error->description();
  EXPECT_EQ(sockets->v6->localAddress().port(), sockets->v4->localAddress().port());
}

// A wildcard socket sees the packet's own destination and its reply leaves from that address rather
// than from the interface's first one: on IPv4 the whole of 127.0.0.0/8 is loopback, so 127.0.0.2
// shows it; on IPv6 ::1 takes the IPV6_PKTINFO path.
TEST(UdpSocket, WildcardSocketReportsTheLocalAddressAndRepliesFromIt) {
  struct Case {
    SocketAddress wildcard;
    std::string_view target;
    SocketAddress peer;
  };
  for (const Case& c : {Case{SocketAddress::anyV4(0), "127.0.0.2", SocketAddress::loopbackV4(0)},
                        Case{SocketAddress::anyV6(0), "::1", *SocketAddress::make("::1", 0)}}) {
    SCOPED_TRACE(std::string(c.target));
    IoThread thread;
    auto socket = UdpSocket::bind(thread.io(), c.wildcard);
    PlainSocket peer(c.peer);
    if (!socket || !peer.bound) {
      ASSERT_TRUE(c.wildcard.isV6()) << (socket ? "peer bind" : socket.error().description());
      continue;  // no IPv6 loopback in this machine's network
    }
    std::promise<Received> received;
    (*socket)->startReceiving([&](const Datagram& datagram) { received.set_value(Received::of(datagram)); },
                              [](const NetError& error) { ADD_FAILURE() << error.description(); });
    const auto target = *SocketAddress::make(c.target, (*socket)->localAddress().port());
    peer.sendTo(target, "ping");
    auto future = received.get_future();
    auto datagram = awaitValue(future);
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->text, "ping");
    EXPECT_EQ(datagram->local, target);
    EXPECT_EQ(datagram->remote, peer.local);

    ASSERT_TRUE((*socket)->send(bytesOf("pong"), datagram->remote, &datagram->local).has_value());
    auto [text, from] = peer.receive();
    EXPECT_EQ(text, "pong");
    EXPECT_EQ(from, target);
  }
}

TEST(UdpSocket, EcnBitsTravelBothWays) {
  IoThread thread;
  auto a = UdpSocket::bind(thread.io(), SocketAddress::loopbackV4(0));
  auto b = UdpSocket::bind(thread.io(), SocketAddress::loopbackV4(0));
  ASSERT_TRUE(a && b);
  std::promise<Received> received;
  (*b)->startReceiving([&](const Datagram& datagram) { received.set_value(Received::of(datagram)); }, nullptr);
  ASSERT_TRUE((*a)->send(bytesOf("ect"), (*b)->localAddress(), nullptr, 2).has_value());
  auto future = received.get_future();
  auto datagram = awaitValue(future);
  ASSERT_TRUE(datagram.has_value());
  EXPECT_EQ(datagram->ecn, 2);
  EXPECT_EQ(datagram->local, (*b)->localAddress());
}

TEST(SocketAddress, ReadsAndWritesItsText) {
  struct Case {
    std::string_view text;
    std::string_view written;  // empty: refused
  };
  for (const Case& c : {Case{"127.0.0.1:8790", "127.0.0.1:8790"}, Case{"[::1]:80", "[::1]:80"},
                        Case{"[::]:0", "[::]:0"}, Case{"192.168.1.20:65535", "192.168.1.20:65535"},
                        Case{"1.2.3.4:65536", ""}, Case{"::1:80", ""}, Case{"host:80", ""}, Case{"1.2.3.4:", ""},
                        Case{"1.2.3.4:-1", ""}, Case{"[::1]80", ""}}) {
    auto address = SocketAddress::parse(c.text);
    EXPECT_EQ(address ? address->text() : "", c.written) << c.text;
  }
}

}  // namespace
}  // namespace tamsel::platform::net
