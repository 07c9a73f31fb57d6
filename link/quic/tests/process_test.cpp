// A link to a node in another process: the echo peer program.
#include <gtest/gtest.h>

#include <csignal>
#include <future>

#include "link/quic/node_identity.h"
#include "link/quic/tests/link_test_support.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"

namespace tamsel::link::quic {
namespace {

using namespace std::chrono_literals;
namespace programs = platform::testing;

std::string hexOf(const std::array<std::uint8_t, 32>& bytes) { return EndpointID::fromBytes(bytes)->hex(); }

TEST(LinkProcessTest, PeerProcessEchoesAndItsDeathFailsReadsWithinTheIdleTimeout) {
  auto server = Node::bind(platform::Clock::monotonic(), testing::randomSecret(), {.port = 0, .accept = true, .idleTimeout = 1s});
  ASSERT_TRUE(server) << server.error();
  const auto peerSecret = testing::randomSecret();
  (*server)->policy().replaceAllowlist(endpointIdOfSecret(peerSecret).bytes());
  const std::string ticket = renderTicket(
      {(*server)->id(), {}, {platform::net::SocketAddress::loopbackV4((*server)->boundAddresses().front().port())}});
  auto peer = programs::startProgram(programs::tiedToThisProcess({platform::testing::buildPath(TAMSEL_LINK_TEST_PEER), "echo", hexOf(peerSecret), ticket}));
  ASSERT_EQ(programs::readLine(peer), "dialled");

  auto link = (*server)->accept();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->connection()->peer(), endpointIdOfSecret(peerSecret));
  const auto greeting = testing::readAtLeast(*link, 2);
  ASSERT_EQ(std::string(greeting.begin(), greeting.end()), "hi");
  const auto sent = testing::randomBytes(1 << 20, 3);
  auto writing = std::async(std::launch::async, [&] { return link->writeAll(sent).has_value(); });
  EXPECT_EQ(testing::readAtLeast(*link, sent.size()), sent);
  EXPECT_TRUE(writing.get());

  // A peer that dies says nothing: the idle timeout ends the connection, and the read with it.
  kill(peer.pid, SIGKILL);
  programs::finishProgram(peer);
  std::array<std::uint8_t, 16> buffer{};
  const auto read = link->read(buffer);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "timed out");
}

}  // namespace
}  // namespace tamsel::link::quic
