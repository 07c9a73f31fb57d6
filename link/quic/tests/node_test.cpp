#include "link/quic/node.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <random>
#include <thread>

#include <openssl/rand.h>

#include "link/quic/log_forwarding.h"
#include "link/quic/node_identity.h"
#include "link/quic/tests/link_test_support.h"

namespace tamsel::link::quic {
namespace {

using namespace std::chrono_literals;
using testing::LinkPair;

TEST(NodeTest, BindsAFixedPortOrFallsBackWhenItIsTaken) {
  testing::LogRecorder& log = testing::LogRecorder::fresh();
  const auto first = Node::bind(platform::Clock::monotonic(), testing::randomSecret(), {.port = 0});
  ASSERT_TRUE(first) << first.error();
  const std::uint16_t taken = (*first)->boundAddresses().front().port();
  EXPECT_EQ((*first)->boundAddresses().front().host(), "0.0.0.0");
  EXPECT_FALSE(log.has("fixed port unavailable"));

  const auto second = Node::bind(platform::Clock::monotonic(), testing::randomSecret(), {.port = taken});
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE((*second)->boundAddresses().front().port(), taken);
  const std::string warning = log.line("fixed port unavailable; binding a random one");
  EXPECT_NE(warning.find("port=" + std::to_string(taken)), std::string::npos) << warning;
  EXPECT_NE(warning.find("EADDRINUSE"), std::string::npos) << warning;
}

TEST(NodeTest, RelayOnlyBindsNoSocketAndItsTicketWaitsForNoAddress) {
  platform::ManualClock clock;
  const auto node = Node::bind(clock, testing::randomSecret(), {.port = 39673, .relayOnly = true});
  ASSERT_TRUE(node) << node.error();
  EXPECT_TRUE((*node)->boundAddresses().empty());
  auto ticketing = std::async(std::launch::async, [&] { (*node)->ticket(0ms); });
  // The clock moves only when told: a wait for direct addresses shows as a wake pending on it.
  while (ticketing.wait_for(0s) != std::future_status::ready) {
    if (clock.pendingWakes() > 0) {
      ADD_FAILURE() << "the ticket waits on the clock for direct addresses";
      clock.advance(3s);
    }
    std::this_thread::yield();
  }
  EXPECT_TRUE((*node)->address().addrs.empty());
}

TEST(NodeTest, AllowlistedPeerExchangesStreamsBothWaysIntact) {
  LinkPair pair;
  pair.allowClient();
  auto connection = pair.connect();
  ASSERT_TRUE(connection) << connection.error().text;
  EXPECT_EQ((*connection)->peer(), pair.server->id());
  EXPECT_TRUE((*connection)->pathText().starts_with("direct Ip(127.0.0.1:")) << (*connection)->pathText();

  Link dialled(*connection, *(*connection)->openStream(std::nullopt), true);
  const auto upstream = testing::randomBytes(16 << 20, 1), downstream = testing::randomBytes(16 << 20, 2);
  auto sending = std::async(std::launch::async, [&] {
    auto written = dialled.writeAll(upstream);
    return written && dialled.finish();
  });
  auto accepted = pair.server->accept();
  ASSERT_NE(accepted, nullptr);
  EXPECT_TRUE(accepted->allowlisted());
  EXPECT_EQ(accepted->connection()->peer(), pair.client->id());
  auto answering = std::async(std::launch::async, [&] { return accepted->writeAll(downstream).has_value(); });

  // Each side reads the other's whole stream while its own still goes out.
  auto received = std::async(std::launch::async, [&] { return testing::readToEnd(*accepted); });
  const auto back = testing::readAtLeast(dialled, downstream.size());
  EXPECT_TRUE(sending.get());
  EXPECT_EQ(received.get(), upstream);
  EXPECT_TRUE(answering.get());
  EXPECT_EQ(back, downstream);

  // The upstream has ended; the downstream goes on until it is finished too.
  const std::vector<std::uint8_t> more = {1, 2, 3};
  ASSERT_TRUE(accepted->writeAll(more));
  ASSERT_TRUE(accepted->finish());
  EXPECT_FALSE(accepted->finish()) << "a second finish fails";
  EXPECT_EQ(testing::readToEnd(dialled), more);
  EXPECT_TRUE(pair.log.has("connection accepted remote=" + pair.client->id().shortText()));
  EXPECT_TRUE(pair.log.has("stream accepted remote=" + pair.client->id().shortText() + " allowlisted=true stream=1"));
  EXPECT_TRUE(pair.log.has("connected remote=" + pair.server->id().shortText() + " connect_ms="));
  EXPECT_TRUE(pair.log.has("stream opened remote=" + pair.server->id().shortText() + " open_us="));
}

TEST(NodeTest, StrayDatagramsLeaveTheNodeServing) {
  LinkPair pair;
  pair.allowClient();
  // An empty datagram (ngtcp2 asserts on an empty packet), a short header nobody issued, a long
  // header of an unknown version.
  const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const auto server = pair.ticket().addrs.front();
  const std::vector<std::vector<std::uint8_t>> strays = {{}, testing::randomBytes(40, 5), {0xc0, 0x1a, 0x2b, 0x3c, 0x4d, 0}};
  for (auto stray : strays) {
    if (!stray.empty()) stray[0] |= 0x40;
    ASSERT_EQ(::sendto(sender, stray.data(), stray.size(), 0, server.address(), server.length()),
              static_cast<ssize_t>(stray.size()));
  }
  ::close(sender);
  const auto connection = pair.connect();
  EXPECT_TRUE(connection) << connection.error().text;
}

TEST(NodeTest, UnknownPeerIsRefusedAsNotPaired) {
  LinkPair pair;
  auto connection = pair.connect();
  // The refusal can arrive while the dialler's handshake is still finishing: then the connect itself
  // fails, with the same reason.
  if (!connection) {
    EXPECT_EQ(connection.error(), notPairedError());
    EXPECT_EQ(connection.error().status(), -2);
  } else {
    const auto reason = (*connection)->waitClosed(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, notPairedError());
    EXPECT_EQ(reason->status(), -2);
    const auto opened = (*connection)->openStream(std::nullopt);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), notPairedError());
  }
  EXPECT_TRUE(pair.log.waitFor("rejecting unpaired peer remote=" + pair.client->id().shortText()));
}

TEST(NodeTest, DialFailsWhenTheTicketNamesAnotherKey) {
  LinkPair pair;
  pair.allowClient();
  NodeTicket ticket = pair.ticket();
  ticket.id = endpointIdOfSecret(testing::randomSecret());
  const auto connection = pair.client->connect(ticket, std::chrono::steady_clock::now() + 5s);
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().text.find("is not the ticket's endpoint id"), std::string::npos) << connection.error().text;
  EXPECT_EQ(connection.error().status(), -1);
  EXPECT_TRUE(pair.log.waitFor("incoming handshake failed error=aborted by peer")) << "the dialler's refusal reaches the server";
}

TEST(NodeTest, ConnectToASilentAddressTimesOut) {
  LinkPair pair;
  NodeTicket ticket = pair.ticket();
  pair.server->close();
  const auto connection = pair.client->connect(ticket, std::chrono::steady_clock::now() + 300ms);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(), (LinkError{LinkError::Kind::timedOut, "connect timed out"}));
}

TEST(NodeTest, ClosingALinkWakesItsWaitingReadAndLeavesTheConnectionUp) {
  LinkPair pair;
  pair.allowClient();
  auto connection = pair.connect();
  ASSERT_TRUE(connection);
  Link first(*connection, *(*connection)->openStream(std::nullopt), true);
  ASSERT_TRUE(first.writeAll(std::vector<std::uint8_t>{7}));
  auto accepted = pair.server->accept();
  ASSERT_NE(accepted, nullptr);
  std::array<std::uint8_t, 4> buffer{};
  ASSERT_EQ(accepted->read(buffer).value_or(0), 1u);

  auto waiting = std::async(std::launch::async, [&] { return accepted->read(buffer); });
  std::this_thread::sleep_for(50ms);  // lets the read start waiting; the outcome is the same either way
  accepted->close();
  const auto read = waiting.get();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), linkClosedError());
  // The closed link's sending side was finished; its connection carries another stream.
  EXPECT_TRUE(testing::readToEnd(first).empty());
  Link second(*connection, *(*connection)->openStream(std::nullopt), true);
  ASSERT_TRUE(second.writeAll(std::vector<std::uint8_t>{8}));
  auto next = pair.server->accept();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->read(buffer).value_or(0), 1u);
  EXPECT_EQ(buffer[0], 8);
}

TEST(NodeTest, PairingWindowAdmitsUnlistedPeersUntilItCloses) {
  LinkPair pair;
  pair.server->policy().setPairingOpen(true);
  auto connection = pair.connect();
  ASSERT_TRUE(connection);
  Link first(*connection, *(*connection)->openStream(std::nullopt), true);
  ASSERT_TRUE(first.writeAll(std::vector<std::uint8_t>{1}));
  auto accepted = pair.server->accept();
  ASSERT_NE(accepted, nullptr);
  EXPECT_FALSE(accepted->allowlisted());

  pair.server->policy().setPairingOpen(false);
  Link second(*connection, *(*connection)->openStream(std::nullopt), true);
  ASSERT_TRUE(second.writeAll(std::vector<std::uint8_t>{2}));
  const auto reason = (*connection)->waitClosed(std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(reason);
  EXPECT_EQ(*reason, notPairedError());
  EXPECT_TRUE(pair.log.has("peer no longer paired; closing its connection"));
}

TEST(NodeTest, AcceptQueueHoldsEightLinksAndTheNinthWaits) {
  LinkPair pair;
  pair.allowClient();
  auto connection = pair.connect();
  ASSERT_TRUE(connection);
  std::vector<std::unique_ptr<Link>> dialled;
  for (int i = 0; i < 9; ++i) {
    dialled.push_back(std::make_unique<Link>(*connection, *(*connection)->openStream(std::nullopt), true));
    ASSERT_TRUE(dialled.back()->writeAll(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)}));
  }
  ASSERT_TRUE(pair.log.waitFor("stream accepted remote=" + pair.client->id().shortText() + " allowlisted=true stream=9"));
  EXPECT_EQ(pair.serverQueueReady(), AcceptQueue::capacity);
  std::array<std::uint8_t, 1> byte{};
  // Two callers at once: each link goes to exactly one.
  auto first = std::async(std::launch::async, [&] { return pair.server->accept(); });
  auto second = std::async(std::launch::async, [&] { return pair.server->accept(); });
  auto one = first.get(), other = second.get();
  ASSERT_NE(one, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(one->read(byte).value_or(0), 1u);
  const int a = byte[0];
  ASSERT_EQ(other->read(byte).value_or(0), 1u);
  EXPECT_EQ(a + byte[0], 0 + 1) << "the first two links, once each";
  EXPECT_EQ(pair.serverQueueReady(), 7u) << "the ninth moved up";
  for (int i = 2; i < 9; ++i) {
    auto link = pair.server->accept();
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(link->read(byte).value_or(0), 1u);
    EXPECT_EQ(byte[0], i) << "links come out in the order their streams arrived";
  }
}

TEST(NodeTest, ClosingTheNodeEndsItsAcceptAndItsPeersConnections) {
  LinkPair pair;
  pair.allowClient();
  auto connection = pair.connect();
  ASSERT_TRUE(connection);
  // Once the server, too, has seen the handshake through, its close carries the application's code.
  ASSERT_TRUE(pair.log.waitFor("connection accepted remote=" + pair.client->id().shortText()));
  auto accepting = std::async(std::launch::async, [&] { return pair.server->accept(); });
  std::this_thread::sleep_for(20ms);
  pair.server->close();
  EXPECT_EQ(accepting.get(), nullptr);
  const auto reason = (*connection)->waitClosed(std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->text, "closed by peer: closed (code 0)");
}

}  // namespace
}  // namespace tamsel::link::quic
