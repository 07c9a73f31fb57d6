// The relay's hello sequence (`RelaySessions`) on fake connections from four sources (two of them in
// one IPv6 /64), under caps of four nodes and two from a source: each input byte picks a step (a
// connect, a node's hello for a connection's challenge, a hello replayed from another connection, any
// frame, a datagram, a close), the bytes after it its arguments. After every step the counts equal
// the connections welcomed and still open, within the caps, with one served connection per id; once
// every connection has closed, nothing is counted.
#include <map>
#include <memory>

#include "fuzz/support/fuzz_target.h"
#include "link/relay/tests/fake_nodes.h"

namespace {

namespace relay = tamsel::link::relay;
using relay::testing::FakeConnection;
using relay::testing::NodeKey;

constexpr const char* sources[] = {"127.0.0.2:4000", "127.0.0.3:4000", "[2001:db8::1]:4000", "[2001:db8::2]:4000"};
constexpr std::size_t keys = 5;

class Input {
 public:
  explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool empty() const { return at_ >= bytes_.size(); }
  std::uint8_t next() { return empty() ? 0 : bytes_[at_++]; }
  std::span<const std::uint8_t> take(std::size_t count) {
    count = std::min(count, bytes_.size() - std::min(at_, bytes_.size()));
    auto piece = bytes_.subspan(at_, count);
    at_ += count;
    return piece;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// What the counts must be: the connections welcomed and not yet closed, by source group; of them,
// those the relay has not begun to close serve one node each.
void checkCounts(const relay::testing::FakeRelay& fake, const std::map<std::uint64_t, std::shared_ptr<FakeConnection>>& open,
                 const std::map<std::uint64_t, std::uint8_t>& provedWith, const relay::RelayLimits& limits) {
  relay::RelayCounts expected;
  std::map<std::uint8_t, int> served;  // by key
  for (const auto& [id, connection] : open) {
    if (!connection->welcomed()) continue;
    ++expected.nodes;
    ++expected.bySource[connection->remoteAddress().sourceGroup()];
    if (!connection->closeCode) TAMSEL_CHECK(++served[provedWith.at(id)] == 1, "two connections served under one id");
  }
  TAMSEL_CHECK(fake.sessions.consistent(), "the relay's counts differ from its connections");
  TAMSEL_CHECK(fake.sessions.counts() == expected, "the relay counts other than the connections it welcomed and still holds");
  TAMSEL_CHECK(expected.nodes <= limits.nodes, "more nodes than the cap");
  for (const auto& [source, count] : expected.bySource) TAMSEL_CHECK(count <= limits.nodesPerSource, "more nodes from a source than its cap");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const relay::RelayLimits limits{.nodes = 4, .nodesPerSource = 2};
  relay::testing::FakeRelay fake(limits);
  std::map<std::uint64_t, std::shared_ptr<FakeConnection>> open;
  std::map<std::uint64_t, std::uint8_t> provedWith;  // the key of each connection's welcomed hello
  auto pick = [&](std::uint8_t byte) -> std::shared_ptr<FakeConnection> {
    if (open.empty()) return nullptr;
    auto at = open.begin();
    std::advance(at, byte % open.size());
    return at->second;
  };
  Input input({data, size});
  for (int step = 0; step < 256 && !input.empty(); ++step) {
    const std::uint8_t kind = input.next() % 6;
    if (kind == 0) {
      if (open.size() < 16) {
        auto connection = fake.open(sources[input.next() % 4]);
        open[connection->id()] = connection;
      }
    } else if (kind == 1 || kind == 2) {
      // A node's hello for this connection's challenge, or one signed for another connection's.
      auto connection = pick(input.next());
      const auto seed = static_cast<std::uint8_t>(input.next() % keys);
      auto signedFor = kind == 1 ? connection : pick(input.next());
      if (connection && signedFor) {
        const bool before = connection->welcomed();
        fake.sessions.received(*connection, NodeKey(seed).hello(*signedFor));
        if (!before && connection->welcomed()) provedWith[connection->id()] = seed;
      }
    } else if (kind == 3) {
      auto connection = pick(input.next());
      const auto message = input.take(input.next());
      if (connection) fake.sessions.received(*connection, message);
    } else if (kind == 4) {
      auto connection = pick(input.next());
      const NodeKey to(static_cast<std::uint8_t>(input.next() % keys));
      if (connection) {
        fake.sessions.received(*connection, tamsel::link::quic::encodeRelayFrame({tamsel::link::quic::RelayFrameKind::datagram, to.id().bytes(), {1, 2, 3}}));
      }
    } else {
      // The peer's close, or the end of one the relay began.
      if (auto connection = pick(input.next())) {
        fake.sessions.closed(*connection);
        open.erase(connection->id());
        provedWith.erase(connection->id());
      }
    }
    checkCounts(fake, open, provedWith, limits);
  }
  for (const auto& [id, connection] : open) fake.sessions.closed(*connection);
  open.clear();
  checkCounts(fake, open, provedWith, limits);
  TAMSEL_CHECK(fake.sessions.counts().nodes == 0 && fake.sessions.counts().bySource.empty(), "counts left once every connection closed");
  return 0;
}
