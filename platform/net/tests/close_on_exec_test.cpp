// Every kind of socket the layer opens stays out of child processes: the kernel's own list of a
// child's descriptors (ls -l /proc/self/fd, run by a shell started after the socket opened) is
// the reference.
#include <cstdio>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/tcp_connection.h"
#include "platform/net/tests/io_thread.h"
#include "platform/net/udp_socket.h"

namespace tamsel::platform::net {
namespace {

using testing::awaitValue;
using testing::IoThread;
using Sockets = std::set<std::string>;

Sockets socketsIn(const std::string& listing) {
  static const std::regex kSocket(R"(socket:\[\d+\])");
  Sockets found;
  for (std::sregex_iterator it(listing.begin(), listing.end(), kSocket), end; it != end; ++it) found.insert(it->str());
  return found;
}

Sockets socketsHere() {
  std::string listing;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    listing += std::filesystem::read_symlink(entry.path(), ignored).string() + "\n";
  }
  return socketsIn(listing);
}

Sockets socketsInAChild() {
  std::string listing;
  if (FILE* child = popen("ls -l /proc/self/fd/", "r")) {
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, child)) listing.append(buffer, got);
    pclose(child);
  }
  return socketsIn(listing);
}

Sockets openedSince(const Sockets& before) {
  Sockets opened;
  for (const auto& socket : socketsHere()) {
    if (!before.contains(socket)) opened.insert(socket);
  }
  return opened;
}

// The sockets in `opened` that a child started now still holds.
Sockets inherited(const Sockets& opened) {
  Sockets held;
  for (const auto& socket : socketsInAChild()) {
    if (opened.contains(socket)) held.insert(socket);
  }
  return held;
}

// A plain loopback TCP socket of the test's own, bound to any port, close-on-exec unless asked.
int plainTcpSocket(SocketAddress& address, int flags = SOCK_CLOEXEC) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | flags, 0);
  address = SocketAddress::loopbackV4(0);
  ::bind(fd, address.address(), address.length());
  socklen_t length = address.length();
  getsockname(fd, address.address(), &length);
  return fd;
}

// The check sees a leak where there is one: a socket opened without the flag reaches the child.
TEST(CloseOnExec, TheChildListingShowsASocketLeftInheritable) {
  const auto before = socketsHere();
  SocketAddress address;
  const int fd = plainTcpSocket(address, 0);
  const auto opened = openedSince(before);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(inherited(opened), opened);
  ::close(fd);
}

TEST(CloseOnExec, AListenerStaysOutOfAChild) {
  IoThread thread;
  const auto before = socketsHere();
  auto listener = TcpListener::listen(thread.io(), SocketAddress::loopbackV4(0), [](auto connection) { connection->close(); });
  ASSERT_TRUE(listener.has_value()) << listener.error().description();
  const auto opened = openedSince(before);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(inherited(opened), Sockets{});
  (*listener)->close();
}

TEST(CloseOnExec, AnAcceptedConnectionStaysOutOfAChild) {
  IoThread thread;
  std::promise<std::shared_ptr<TcpConnection>> accepted;
  auto listener = TcpListener::listen(thread.io(), SocketAddress::loopbackV4(0), [&](auto connection) { accepted.set_value(connection); });
  ASSERT_TRUE(listener.has_value()) << listener.error().description();
  const auto before = socketsHere();
  // The client end is the test's own, so the one new socket of this process is the accepted one.
  SocketAddress unused;
  const int client = plainTcpSocket(unused);
  const auto address = (*listener)->localAddress();
  ASSERT_EQ(::connect(client, address.address(), address.length()), 0);
  auto acceptedFuture = accepted.get_future();
  auto connection = awaitValue(acceptedFuture).value_or(nullptr);
  ASSERT_NE(connection, nullptr);
  auto opened = openedSince(before);
  ASSERT_EQ(opened.size(), 2u);  // the client and the accepted end
  EXPECT_EQ(inherited(opened), Sockets{});
  connection->close();
  (*listener)->close();
  ::close(client);
}

TEST(CloseOnExec, AClientConnectionStaysOutOfAChild) {
  IoThread thread;
  // The listener is the test's own, so the one new socket of the layer is the client's.
  SocketAddress address;
  const int server = plainTcpSocket(address);
  ASSERT_EQ(::listen(server, 4), 0);
  const auto before = socketsHere();
  std::promise<std::shared_ptr<TcpConnection>> connected;
  TcpConnection::connect(thread.io(), address, [&](auto connection) { connected.set_value(connection ? *connection : nullptr); });
  auto connectedFuture = connected.get_future();
  auto client = awaitValue(connectedFuture).value_or(nullptr);
  ASSERT_NE(client, nullptr);
  const auto opened = openedSince(before);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(inherited(opened), Sockets{});
  client->close();
  ::close(server);
}

TEST(CloseOnExec, AUdpSocketStaysOutOfAChild) {
  IoThread thread;
  const auto before = socketsHere();
  auto socket = UdpSocket::bind(thread.io(), SocketAddress::loopbackV4(0));
  ASSERT_TRUE(socket.has_value()) << socket.error().description();
  const auto opened = openedSince(before);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(inherited(opened), Sockets{});
  (*socket)->close();
}

}  // namespace
}  // namespace tamsel::platform::net
