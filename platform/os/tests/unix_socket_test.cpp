#include "platform/os/unix_socket.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/crypto.h"
#include "platform/os/elf_build_id.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/os/tests/socket_test_support.h"

namespace tamsel::platform {
namespace {

namespace fs = std::filesystem;
using testing::AcceptedQueue;

class UnixSocket : public testing::TempFolderTest {
 protected:
  std::string socketPath() const { return (folder_ / "tamsel.sock").string(); }
};

TEST(TamselSocketAddress, FitsLinuxPathField) {
  EXPECT_FALSE(TamselSocketAddress::make(""));
  EXPECT_FALSE(TamselSocketAddress::make(std::string_view("/tmp/a\0b", 8)));
  EXPECT_FALSE(TamselSocketAddress::make("/" + std::string(107, 'a')));  // 108 bytes
  auto longest = TamselSocketAddress::make("/" + std::string(106, 'a'));
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->length(), 2u + 107u + 1u);
  auto ten = TamselSocketAddress::make("/tmp/a.skt");
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->length(), 13u);
  EXPECT_EQ(ten->address()->sa_family, AF_UNIX);
  EXPECT_EQ(ten->path(), "/tmp/a.skt");
  EXPECT_FALSE(TamselSocketAddress::isOversized(std::string(107, 'a')));
  EXPECT_TRUE(TamselSocketAddress::isOversized(std::string(108, 'a')));
}

TEST_F(UnixSocket, FailuresNameTheStepAndErrno) {
  auto tooLong = tamselSocketConnection("/" + std::string(107, 'a'));
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error(), (TamselSocketError{"address", ENAMETOOLONG}));
  EXPECT_EQ(tamselSocketListener("", 4, [](int) {}).error(), (TamselSocketError{"address", ENAMETOOLONG}));
  auto absent = tamselSocketConnection(socketPath());
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().call, "connect");
  EXPECT_EQ(absent.error().code, ENOENT);
  EXPECT_EQ(absent.error().description(), "connect: No such file or directory (errno 2)");
  EXPECT_FALSE(tamselSocketConnect(socketPath()));
}

TEST_F(UnixSocket, ListensConnectsAndClosesOnce) {
  AcceptedQueue accepted;
  std::atomic<int> ends = 0;
  std::atomic<int> endError = -1;
  auto listener = tamselSocketListener(socketPath(), 4, [&](int fd) { accepted.push(fd); }, [&](std::int32_t error) {
    endError = error;
    ++ends;
  });
  ASSERT_TRUE(listener) << listener.error().description();
  struct stat info{};
  ASSERT_EQ(lstat(socketPath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto client = tamselSocketConnection(socketPath());
  ASSERT_TRUE(client);
  auto server = accepted.next();
  ASSERT_TRUE(server);
  EXPECT_EQ(tamselPeerPID(*server), getpid());
  EXPECT_EQ(tamselPeerUID(*server), geteuid());
  EXPECT_TRUE(tamselPeerHasAuditToken(*server));

  // The peer is gone: writing is an error, never SIGPIPE (a plain write, not send with MSG_NOSIGNAL).
  ::close(*client);
  char byte = 'x';
  EXPECT_EQ(::write(*server, &byte, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(*server);

  EXPECT_FALSE((*listener)->endedWith());
  (*listener)->close();
  (*listener)->close();
  while (ends == 0) std::this_thread::yield();
  EXPECT_EQ((*listener)->endedWith(), endError.load());
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(fs::exists(socketPath()));
}

// Out of descriptors, the listener keeps the waiting connection queued and takes it once one is free;
// it does not end (nor spin, which this cannot see).
TEST_F(UnixSocket, RunningOutOfDescriptorsPausesTheListenerWithoutEndingIt) {
  AcceptedQueue accepted;
  std::atomic<int> ends = 0;
  auto listener = tamselSocketListener(socketPath(), 4, [&](int fd) { accepted.push(fd); },
                                       [&](std::int32_t) { ++ends; });
  ASSERT_TRUE(listener) << listener.error().description();
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  auto address = TamselSocketAddress::make(socketPath());

  // Every descriptor the limit allows is taken, so the accept can only fail.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  const int connected = ::connect(client, address->address(), address->length());
  const int connectError = errno;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the accept fails meanwhile
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(connected, 0) << std::strerror(connectError);

  auto served = accepted.next();
  ASSERT_TRUE(served);
  EXPECT_EQ(ends, 0);
  EXPECT_FALSE((*listener)->endedWith());
  ::close(*served);
  ::close(client);
  (*listener)->close();
  while (ends == 0) std::this_thread::yield();
}

TEST_F(UnixSocket, ALiveListenerKeepsItsPathAndAStaleFileIsTakenOver) {
  AcceptedQueue accepted;
  auto first = tamselSocketListener(socketPath(), 4, [&](int fd) { accepted.push(fd); });
  ASSERT_TRUE(first);
  auto second = tamselSocketListener(socketPath(), 4, [](int fd) { ::close(fd); });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), (TamselSocketError{"listen (a listener answers)", EADDRINUSE}));
  if (auto probe = accepted.next()) ::close(*probe);  // the second listener's probe
  auto client = tamselSocketConnection(socketPath());
  ASSERT_TRUE(client);
  auto served = accepted.next();
  ASSERT_TRUE(served);
  ::close(*client);
  ::close(*served);
  (*first)->close();

  // A socket file that nobody serves any more.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  auto address = TamselSocketAddress::make(socketPath());
  ASSERT_EQ(::bind(stale, address->address(), address->length()), 0);
  ::close(stale);
  ASSERT_TRUE(fs::exists(socketPath()));
  auto takeover = tamselSocketListener(socketPath(), 4, [&](int fd) { accepted.push(fd); });
  ASSERT_TRUE(takeover) << takeover.error().description();
  auto again = tamselSocketConnect(socketPath());
  ASSERT_TRUE(again);
  auto servedAgain = accepted.next();  // taken before `accepted` goes away
  ASSERT_TRUE(servedAgain);
  ::close(*again);
  ::close(*servedAgain);
  (*takeover)->close();
}

// Listeners starting together: one wins, the others see it answer, and its socket stays in place.
TEST_F(UnixSocket, ListenersStartingTogetherNeverRemoveEachOthersSocket) {
  for (int round = 0; round < 10; ++round) {
    std::vector<std::shared_ptr<TamselSocketListener>> winners(8);
    std::vector<std::thread> threads;
    std::atomic<int> refused = 0;
    for (std::size_t i = 0; i < winners.size(); ++i) {
      threads.emplace_back([&, i] {
        auto listener = tamselSocketListener(socketPath(), 16, [](int fd) { ::close(fd); });
        if (listener) winners[i] = *listener;
        else if (listener.error().code == EADDRINUSE) ++refused;
      });
    }
    for (auto& thread : threads) thread.join();
    int won = 0;
    for (auto& winner : winners) won += winner != nullptr;
    EXPECT_EQ(won, 1);
    EXPECT_EQ(refused, 7);
    auto client = tamselSocketConnection(socketPath());
    EXPECT_TRUE(client);
    if (client) ::close(*client);
    for (auto& winner : winners) {
      if (winner) winner->close();
    }
  }
}

// Whatever the handlers use may go as soon as close() has returned: by then the accept thread has
// left them, run the end handler and let go of both (under AddressSanitizer a later touch is a
// use after free), whichever thread closes and whether or not a handler is running meanwhile.
TEST_F(UnixSocket, CloseReturnsOnceTheAcceptThreadHasLetGoOfItsHandlers) {
  enum class Closer { testWhileIdle, testDuringAHandler, theHandler, theHandlerWithTheLastReference };
  struct Case {
    const char* name;
    Closer closer;
  };
  const Case cases[] = {
      {"the test closes an idle listener", Closer::testWhileIdle},
      {"the test closes while a handler runs", Closer::testDuringAHandler},
      {"a handler closes its listener, then the test", Closer::theHandler},
      {"a handler closes its listener, which the test has let go", Closer::theHandlerWithTheLastReference},
  };
  // What the handlers use; freed right after each close.
  struct Used {
    AcceptedQueue accepted;
    std::atomic<TamselSocketListener*> listener = nullptr;
    std::atomic<bool> released = false;
    int touches = 0;
    std::optional<std::int32_t> ended;
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 50; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      auto used = std::make_unique<Used>();
      // The handlers' hold; its end, on whichever thread drops the handlers, is what orders their
      // writes before the test's reads when the listener goes on its own thread.
      auto handlersGone = std::make_shared<std::atomic<bool>>(false);
      auto token = std::shared_ptr<int>(new int(0), [handlersGone](int* held) {
        delete held;
        handlersGone->store(true, std::memory_order_release);
      });
      const std::weak_ptr<int> handlersHold = token;
      const std::string path = socketPath();
      TamselSocketListener::AcceptHandler onAccept = [raw = used.get(), token, closer = c.closer, path](int fd) {
        raw->accepted.push(fd);
        if (closer == Closer::testDuringAHandler) {
          while (fs::exists(path)) std::this_thread::yield();  // close() has begun
        } else if (closer == Closer::theHandlerWithTheLastReference) {
          while (!raw->released) std::this_thread::yield();
        }
        if (closer == Closer::theHandler || closer == Closer::theHandlerWithTheLastReference) raw->listener.load()->close();
        ++raw->touches;
      };
      TamselSocketListener::EndHandler onEnd = [raw = used.get(), token](std::int32_t error) { raw->ended = error; };
      token.reset();
      auto listener = tamselSocketListener(path, 4, std::move(onAccept), std::move(onEnd));
      ASSERT_TRUE(listener) << listener.error().description();
      onAccept = nullptr;  // only the listener holds the handlers
      onEnd = nullptr;
      used->listener = listener->get();
      std::optional<int> client;
      if (c.closer != Closer::testWhileIdle) {
        client = tamselSocketConnect(path);
        ASSERT_TRUE(client);
        auto served = used->accepted.next();
        ASSERT_TRUE(served);
        ::close(*served);
      }
      if (c.closer == Closer::theHandlerWithTheLastReference) {
        std::weak_ptr<TamselSocketListener> alive = *listener;
        listener->reset();
        used->released = true;
        // The listener went on its own thread (expired() alone is a relaxed read).
        while (!alive.expired() || !handlersGone->load(std::memory_order_acquire)) std::this_thread::yield();
      } else {
        (*listener)->close();
        EXPECT_EQ(used->ended, (*listener)->endedWith());
      }
      EXPECT_TRUE(handlersHold.expired());
      EXPECT_TRUE(used->ended.has_value());
      EXPECT_EQ(used->touches, c.closer == Closer::testWhileIdle ? 0 : 1);
      used.reset();
      if (client) ::close(*client);
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

TEST_F(UnixSocket, PeerQueriesNameTheOtherProcess) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_FALSE(tamselPeerPID(pipeEnds[0]));
  EXPECT_FALSE(tamselPeerHasAuditToken(pipeEnds[0]));
  EXPECT_FALSE(tamselPeerExecutableBuildID(pipeEnds[0]));
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);

  AcceptedQueue accepted;
  auto listener = tamselSocketListener(socketPath(), 4, [&](int fd) { accepted.push(fd); });
  ASSERT_TRUE(listener);
  auto peer = platform::testing::startProgram({platform::testing::buildPath(TAMSEL_SOCKET_PEER), "connect", socketPath()});
  auto fd = accepted.next();
  ASSERT_TRUE(fd);
  EXPECT_EQ(tamselPeerPID(*fd), peer.pid);
  // The build-id as binutils reads it.
  auto buildID = tamselPeerExecutableBuildID(*fd);
  ASSERT_TRUE(buildID);
  auto readelf = platform::testing::runProgram({"/bin/sh", "-c", std::string("readelf -n ") + platform::testing::buildPath(TAMSEL_SOCKET_PEER) +
                                                                     " | sed -n 's/.*Build ID: //p'"});
  EXPECT_EQ(hexText(*buildID) + "\n", readelf.output);
  // The peer's byte first: a connection closed before the peer's send fails that send, and the peer
  // with it (a slow start, under a sanitizer, came after the close).
  char byte = 0;
  EXPECT_EQ(::read(*fd, &byte, 1), 1);
  ::close(*fd);
  EXPECT_EQ(platform::testing::finishProgram(peer).status, 0);
  (*listener)->close();
}

}  // namespace
}  // namespace tamsel::platform
