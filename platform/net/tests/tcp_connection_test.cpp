#include "platform/net/tcp_connection.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/tests/io_thread.h"
#include "platform/testing/eventually.h"

namespace tamsel::platform::net {
namespace {

using testing::awaitValue;
using testing::IoThread;

// An echo server and a client: what the client writes comes back whole, in order, then the end.
TEST(TcpConnection, EchoesThroughAListener) {
  IoThread thread;
  std::vector<std::shared_ptr<TcpConnection>> accepted;
  auto listener = TcpListener::listen(thread.io(), SocketAddress::loopbackV4(0), [&](std::shared_ptr<TcpConnection> connection) {
    accepted.push_back(connection);
    connection->startReading([raw = connection.get()](auto chunk) {
      if (!chunk || chunk->empty()) {
        raw->shutdownWrite();
        return;
      }
      raw->write({chunk->begin(), chunk->end()});
    });
  });
  ASSERT_TRUE(listener.has_value()) << listener.error().description();
  EXPECT_EQ((*listener)->localAddress().host(), "127.0.0.1");

  std::promise<std::shared_ptr<TcpConnection>> connected;
  TcpConnection::connect(thread.io(), (*listener)->localAddress(), [&](auto connection) {
    connected.set_value(connection ? *connection : nullptr);
  });
  auto connectedFuture = connected.get_future();
  auto client = awaitValue(connectedFuture).value_or(nullptr);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->remoteAddress(), (*listener)->localAddress());

  std::string echoed;
  std::promise<std::string> ended;
  client->startReading([&](auto chunk) {
    if (!chunk || chunk->empty()) {
      ended.set_value(echoed);
      return;
    }
    echoed.append(chunk->begin(), chunk->end());
  });
  std::vector<std::uint8_t> big(200'000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  std::promise<bool> written;
  client->write(big, [&](auto result) { written.set_value(result.has_value()); });
  client->shutdownWrite();
  auto writtenFuture = written.get_future();
  EXPECT_EQ(awaitValue(writtenFuture), true);
  auto endedFuture = ended.get_future();
  auto text = awaitValue(endedFuture);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, std::string(big.begin(), big.end()));
  client->close();
}

TEST(TcpConnection, RefusedConnectNamesTheAddress) {
  IoThread thread;
  // A port bound but not listening: connecting to it is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = SocketAddress::loopbackV4(0);
  ASSERT_EQ(::bind(fd, address.address(), address.length()), 0);
  socklen_t length = address.length();
  getsockname(fd, address.address(), &length);
  std::promise<std::string> failed;
  TcpConnection::connect(thread.io(), address, [&](auto connection) {
    failed.set_value(connection ? "connected" : connection.error().description());
  });
  auto future = failed.get_future();
  EXPECT_EQ(awaitValue(future), "connect " + address.text() + ": ECONNREFUSED");
  ::close(fd);
}

// A child process started while the listener is open does not inherit it: once closed, the port
// refuses connections even though the child lives on.
TEST(TcpConnection, AClosedListenerIsNotKeptOpenByAChildProcess) {
  IoThread thread;
  auto listener = TcpListener::listen(thread.io(), SocketAddress::loopbackV4(0), [](std::shared_ptr<TcpConnection> connection) {
    connection->close();
  });
  ASSERT_TRUE(listener.has_value()) << listener.error().description();
  const auto address = (*listener)->localAddress();
  int child = 0;
  if (FILE* started = popen("sleep 600 >/dev/null 2>&1 & echo $!", "r")) {
    if (std::fscanf(started, "%d", &child) != 1) child = 0;
    pclose(started);
  }
  ASSERT_GT(child, 0);
  (*listener)->close();
  auto refused = [&] {
    // Bounded: a listener nobody accepts on would hold a connect once its queue fills.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval bound{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    const bool result = ::connect(fd, address.address(), address.length()) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return result;
  };
  EXPECT_TRUE(platform::testing::eventually(refused, std::chrono::seconds(10)));
  ::kill(child, SIGKILL);
}

// Out of descriptors, the accept loop waits between tries instead of spinning on the queued
// connection (which keeps the socket readable), and takes the connection once one is free.
TEST(TcpConnection, RunningOutOfDescriptorsDoesNotSpinTheAcceptLoop) {
  IoThread thread;
  std::promise<void> served;
  auto listener = TcpListener::listen(thread.io(), SocketAddress::loopbackV4(0), [&](std::shared_ptr<TcpConnection> connection) {
    connection->close();
    served.set_value();
  });
  ASSERT_TRUE(listener.has_value()) << listener.error().description();
  const auto address = (*listener)->localAddress();
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  auto cpuSeconds = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };

  // Every descriptor the limit allows is taken, so each accept can only fail.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  const int connected = ::connect(client, address.address(), address.length());
  const double before = cpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const double spent = cpuSeconds() - before;
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(connected, 0);

  // A spinning loop keeps a core busy for the whole wait; one that waits 50 ms between tries, not.
  EXPECT_LT(spent, 0.1);
  EXPECT_EQ(served.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ::close(client);
  (*listener)->close();
}

}  // namespace
}  // namespace tamsel::platform::net
