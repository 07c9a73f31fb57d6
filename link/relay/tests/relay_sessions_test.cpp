// The relay's book of connections on fake connections: each connection counted once whatever the
// order of hellos, closes and replacements.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>

#include "link/relay/tests/fake_nodes.h"

namespace tamsel::link::relay {
namespace {

using testing::FakeConnection;
using testing::FakeRelay;
using testing::NodeKey;

RelayCounts countsOf(std::size_t nodes, std::map<std::string, std::size_t> bySource) { return {nodes, std::move(bySource)}; }

}  // namespace

void PrintTo(const RelayCounts& counts, std::ostream* out) {
  *out << counts.nodes << " nodes " << ::testing::PrintToString(counts.bySource);
}

namespace {

// The probe's race, in the order that leaked: a node proves its id, connects again under it, and the
// hello still in flight on its first connection arrives after the second proof. It is refused: the
// first connection, replaced, stays counted once until it closes, and the source's whole share is
// served afterwards. A second hello on a connection that is still served is refused the same way.
TEST(RelaySessionsTest, AHelloOnAReplacedOrProvedConnectionIsRefusedAndCountsNothing) {
  FakeRelay relay;
  const NodeKey node(1);
  auto first = relay.open("127.0.0.2:4000");
  relay.sessions.received(*first, node.hello(*first));
  ASSERT_TRUE(first->welcomed());
  const auto lateHello = node.hello(*first);
  auto second = relay.open("127.0.0.2:4001");
  relay.sessions.received(*second, node.hello(*second));
  ASSERT_TRUE(second->welcomed());
  EXPECT_EQ(first->closeCode, 1000) << "replaced";
  relay.sessions.received(*first, lateHello);
  EXPECT_EQ(relay.sessions.counts(), countsOf(2, {{"127.0.0.2", 2}})) << "the replaced connection counts until it closes, once";
  relay.sessions.closed(*first);
  EXPECT_EQ(relay.sessions.counts(), countsOf(1, {{"127.0.0.2", 1}}));
  relay.sessions.received(*second, node.hello(*second));
  EXPECT_EQ(second->closeCode, 1008);
  EXPECT_EQ(relay.sessions.counts(), countsOf(1, {{"127.0.0.2", 1}}));
  relay.sessions.closed(*second);
  EXPECT_EQ(relay.sessions.counts(), RelayCounts{});
  // The source's share (three) is whole again.
  for (std::uint8_t k = 0; k < 4; ++k) {
    auto connection = relay.open("127.0.0.2:4100");
    relay.sessions.received(*connection, NodeKey(10 + k).hello(*connection));
    EXPECT_EQ(connection->welcomed(), k < 3) << static_cast<int>(k);
  }
  EXPECT_TRUE(relay.sessions.consistent());
}

// The refusals after the upgrade make lines of their own, apart from the guard's at accept, and each
// counts its refusals by reason and source since the last: one refused proof from one address is not
// read as the frames of another kind from another address beside it.
TEST(RelaySessionsTest, RefusalLinesCountEachReasonAndSourceApart) {
  FakeRelay relay({.nodes = 8, .nodesPerSource = 2});
  relay.guard->refused("a reason at accept", "127.0.0.9");
  const auto datagram = quic::encodeRelayFrame({quic::RelayFrameKind::datagram, NodeKey(9).id().bytes(), {1, 2, 3}});
  auto early = relay.open("127.0.0.5:1");
  relay.sessions.received(*early, datagram);
  EXPECT_EQ(early->closeCode, 1008);
  for (std::uint8_t k = 0; k < 3; ++k) {
    auto connection = relay.open("127.0.0.2:" + std::to_string(4000 + k));
    relay.sessions.received(*connection, NodeKey(20 + k).hello(*connection));
    EXPECT_EQ(connection->welcomed(), k < 2) << static_cast<int>(k);
  }
  for (int i = 0; i < 998; ++i) {
    auto connection = relay.open("127.0.0.5:2");
    relay.sessions.received(*connection, datagram);
  }
  relay.clock.advance(std::chrono::minutes(1));
  auto last = relay.open("127.0.0.5:3");
  relay.sessions.received(*last, datagram);
  std::vector<std::string> refusals;
  std::ranges::copy_if(relay.lines, std::back_inserter(refusals), [](const std::string& line) { return line.find("refused") != std::string::npos; });
  EXPECT_EQ(refusals, (std::vector<std::string>{
                             "relay: refused 1 connection at accept: a reason at accept (from 127.0.0.9)",
                             "refused 1 connection after its upgrade: a frame before the node proved its id (from 127.0.0.5)",
                             "refused 1000 connections after its upgrade: 999 for a frame before the node proved its id (from "
                             "127.0.0.5); 1 for 2 nodes from one source, the most it serves from one (from 127.0.0.2)",
                         }));
}

// Random connects (from three IPv4 sources and two addresses of one IPv6 /64), hellos (for the
// connection's own challenge or another's), datagrams, replacements and closes in any order: after
// every step the counts equal the connections welcomed and still open, by source, within the caps;
// at the end nothing is counted.
TEST(RelaySessionsTest, CountsEqualWhatIsOpenAfterEveryStepOfARandomSequence) {
  const RelayLimits limits{.nodes = 6, .nodesPerSource = 3};
  const std::vector<std::string> addresses{"127.0.0.2:1", "127.0.0.3:1", "127.0.0.4:1", "[2001:db8::1]:1", "[2001:db8::2]:1"};
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    FakeRelay relay(limits);
    std::mt19937 random(seed);
    std::map<std::uint64_t, std::shared_ptr<FakeConnection>> open;
    auto any = [&] {
      auto at = open.begin();
      std::advance(at, std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(random));
      return at->second;
    };
    std::size_t welcomes = 0;
    for (int step = 0; step < 1'500; ++step) {
      const int action = std::uniform_int_distribution<int>(0, 9)(random);
      if (open.empty() || action < 3) {
        auto connection = relay.open(addresses[random() % addresses.size()]);
        open[connection->id()] = connection;
      } else if (action < 7) {
        auto connection = any();
        const NodeKey key(static_cast<std::uint8_t>(random() % 8));
        relay.sessions.received(*connection, key.hello(action == 6 ? *any() : *connection));
      } else if (action == 7) {
        auto connection = any();
        relay.sessions.received(*connection, quic::encodeRelayFrame({quic::RelayFrameKind::datagram, NodeKey(random() % 8).id().bytes(), {7}}));
      } else {
        auto connection = any();
        relay.sessions.closed(*connection);
        open.erase(connection->id());
      }
      RelayCounts expected;
      for (const auto& [id, connection] : open) {
        if (!connection->welcomed()) continue;
        ++expected.nodes;
        ++expected.bySource[connection->remoteAddress().sourceGroup()];
      }
      ASSERT_EQ(relay.sessions.counts(), expected) << "step " << step;
      ASSERT_TRUE(relay.sessions.consistent()) << "step " << step;
      ASSERT_LE(expected.nodes, limits.nodes);
      for (const auto& [source, count] : expected.bySource) ASSERT_LE(count, limits.nodesPerSource) << source;
      welcomes += expected.nodes;
    }
    EXPECT_GT(welcomes, 0u) << "the sequence proved nodes";
    for (const auto& [id, connection] : open) relay.sessions.closed(*connection);
    EXPECT_EQ(relay.sessions.counts(), RelayCounts{});
  }
}

}  // namespace
}  // namespace tamsel::link::relay
