#include "link/server/stats_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "link/server/stats_conversion.h"
#include "link/server/tests/server_fixture.h"

namespace tamsel::link::testing {
namespace {

engine::TamselStats sampleStats() {
  engine::TamselStats stats;
  stats.app = {"org.tamsel.Tamsel", "1.0", "7", "Linux 6.1.0", 4242};
  stats.pack = engine::TamselStats::Pack{};
  stats.pack->id = "mlx-q4";
  stats.pack->name = "Quartz";
  stats.draftHead = true;
  stats.memory.mlxActiveBytes = 1 << 20;
  stats.memory.footprintBytes = 3 << 20;
  stats.thermalState = "unknown";
  stats.gate.backgroundWaitedSeconds = 0.25;
  return stats;
}

struct StatsHarness {
  // Each open serves a fresh socket pair's end as `peer`; none: the opener fails.
  TamselStatsClient client(platform::Clock& clock = platform::Clock::monotonic()) {
    return TamselStatsClient("Stats probe", protocol::ClientKind::application, "1.0", [this]() -> TamselStatsClient::Open::result_type {
      opens += 1;
      auto pair = LocalSocketConnection::pair();
      if (!pair) return std::unexpected(std::string("no socket pair"));
      if (silent) {
        keep.push_back(pair->first);
      } else {
        server.server->serve(pair->first, peer);
      }
      return pair->second;
    }, clock);
  }
  ServerHarness server;
  PeerIdentity peer = PeerIdentity::local(passingLocal());
  bool silent = false;  // nobody answers on the other end
  std::vector<std::shared_ptr<LocalSocketConnection>> keep;
  int opens = 0;
};

TEST(StatsClientTest, FetchesShareOneConnectionUntilAFailure) {
  StatsHarness h;
  h.server.engine->stats_ = sampleStats();
  auto client = h.client();
  client.close();  // nothing to close yet
  for (int i = 0; i < 2; ++i) {
    auto stats = client.fetch();
    ASSERT_TRUE(stats) << stats.error().description();
    EXPECT_EQ(*stats, engineStats(protocolStats(sampleStats())));
    EXPECT_EQ(stats->pack->id, "mlx-q4");
  }
  EXPECT_EQ(h.opens, 1);
  EXPECT_EQ(h.server.log.count(" welcome level="), 1u) << "one hello";

  {
    std::lock_guard lock(h.server.engine->mutex);
    h.server.engine->stats_.reset();
  }
  auto failed = client.fetch();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description(), "no stats from this engine");
  EXPECT_FALSE(client.connected());
  {
    std::lock_guard lock(h.server.engine->mutex);
    h.server.engine->stats_ = sampleStats();
  }
  EXPECT_TRUE(client.fetch());
  EXPECT_EQ(h.opens, 2) << "a new connection after the error";
  client.close();
  EXPECT_FALSE(client.connected());
}

TEST(StatsClientTest, RefusalsSilenceAndOpenFailures) {
  StatsHarness refused;
  refused.server.reports->trusted = [](const EndpointID&) { return false; };
  refused.peer = PeerIdentity::device(*EndpointID::fromHex(std::string(64, 'a')));
  auto probe = refused.client();
  auto answer = probe.fetch();
  ASSERT_FALSE(answer);
  ASSERT_TRUE(std::holds_alternative<ProtocolClientError>(answer.error().value));
  EXPECT_TRUE(std::holds_alternative<ProtocolClientError::Refused>(std::get<ProtocolClientError>(answer.error().value).value));
  EXPECT_FALSE(probe.connected());

  StatsHarness silent;
  silent.silent = true;
  platform::ManualClock clock;
  auto waiting = silent.client(clock);
  std::optional<std::expected<engine::TamselStats, StatsFetchError>> result;
  std::thread fetcher([&] { result = waiting.fetch(); });
  while (clock.pendingWakes() == 0) std::this_thread::yield();
  clock.advance(std::chrono::seconds(5));
  fetcher.join();
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), StatsFetchError{ProtocolClientError::noAnswer()});
  EXPECT_FALSE(waiting.connected()) << "no client is kept";

  TamselStatsClient broken("Stats probe", protocol::ClientKind::application, std::nullopt,
                           []() -> TamselStatsClient::Open::result_type { return std::unexpected(std::string("no route to the Mac")); });
  EXPECT_EQ(broken.fetch().error(), StatsFetchError{std::string("no route to the Mac")});
}

}  // namespace
}  // namespace tamsel::link::testing
