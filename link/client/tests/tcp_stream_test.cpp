// The TCP stream against a python3 peer on loopback: host checks, the address walk, half close,
// and what a closed stream does.
#include "link/client/tcp_stream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"

namespace tamsel::link {
namespace {

namespace testing = platform::testing;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string readAll(TCPStream& stream) {
  std::string text;
  while (true) {
    auto chunk = stream.read(4096);
    EXPECT_TRUE(chunk);
    if (!chunk || chunk->empty()) return text;
    text.append(chunk->begin(), chunk->end());
  }
}

std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// A port that nobody listens on: bound once, then released.
std::uint16_t closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

struct TCPStreamTest : ::testing::Test {
  TCPStreamTest() { port = static_cast<std::uint16_t>(std::stoi(testing::readLine(peer))); }
  ~TCPStreamTest() override {
    if (auto stream = TCPStream::connect("127.0.0.1", port)) {
      (void)(*stream)->write(bytes("quit"));
      (*stream)->finish();
      readAll(**stream);
    }
    testing::finishProgram(peer);
  }

  testing::RunningProgram peer = testing::startProgram(
      testing::tiedToThisProcess({TAMSEL_PYTHON, platform::testing::sourcePath("link/client/tests/tcp_peer.py")}));
  std::uint16_t port = 0;
};

TEST_F(TCPStreamTest, ATrimmedHostConnectsAndFinishLeavesTheAnswerReadable) {
  auto stream = TCPStream::connect(" \t127.0.0.1\r\n", port);
  ASSERT_TRUE(stream) << stream.error().description();
  EXPECT_EQ((*stream)->label(), "tcp 127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE((*stream)->write(bytes("hello ")));
  ASSERT_TRUE((*stream)->write(bytes("")));
  ASSERT_TRUE((*stream)->write(bytes("world")));
  (*stream)->finish();  // the peer answers only once it has seen the end
  EXPECT_EQ(readAll(**stream), "got:hello world");
}

TEST_F(TCPStreamTest, HostsThatCannotBeUsedFailWithTheirOwnTexts) {
  EXPECT_EQ(TCPStream::connect(" \n\t ", port).error().description(), "Remote dictation host is empty");
  EXPECT_EQ(TCPStream::connect("no-such-host.invalid", port).error(), RemoteDictationError::dns("no-such-host.invalid"));
  const std::uint16_t nobody = closedPort();
  const auto refused = TCPStream::connect(" 127.0.0.1 ", nobody);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(), "Could not connect to 127.0.0.1:" + std::to_string(nobody));
}

TEST_F(TCPStreamTest, TheWalkSkipsARefusingIPv6AddressForTheIPv4OneAndClosesItsSocket) {
  sockaddr_in6 six{};
  six.sin6_family = AF_INET6;
  six.sin6_port = htons(closedPort());
  six.sin6_addr = in6addr_loopback;
  sockaddr_in four{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  addrinfo second{.ai_flags = 0, .ai_family = AF_INET, .ai_socktype = SOCK_STREAM, .ai_protocol = IPPROTO_TCP,
                  .ai_addrlen = sizeof four, .ai_addr = reinterpret_cast<sockaddr*>(&four), .ai_canonname = nullptr,
                  .ai_next = nullptr};
  addrinfo first{.ai_flags = 0, .ai_family = AF_INET6, .ai_socktype = SOCK_STREAM, .ai_protocol = IPPROTO_TCP,
                 .ai_addrlen = sizeof six, .ai_addr = reinterpret_cast<sockaddr*>(&six), .ai_canonname = nullptr,
                 .ai_next = &second};
  const std::size_t before = openDescriptors();
  auto stream = TCPStream::connectFirst(&first, "both:1");
  ASSERT_TRUE(stream) << stream.error().description();
  EXPECT_EQ(openDescriptors(), before + 1);  // only the connected one
  (*stream)->finish();
  EXPECT_EQ(readAll(**stream), "got:");
  second.ai_next = nullptr;
  first.ai_next = nullptr;
  EXPECT_EQ(TCPStream::connectFirst(&first, "six:1").error().description(), "Could not connect to six:1");
  EXPECT_EQ(openDescriptors(), before + 1);
}

TEST_F(TCPStreamTest, AClosedStreamReadsNothingAndRefusesWrites) {
  auto stream = TCPStream::connect("127.0.0.1", port);
  ASSERT_TRUE(stream);
  (*stream)->close();
  (*stream)->close();
  auto read = (*stream)->read(64);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
  auto written = (*stream)->write(bytes("late"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().description(), "Remote dictation server disconnected");
}

}  // namespace
}  // namespace tamsel::link
