#include "player/client/server_watch.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/testing/eventually.h"
#include "platform/testing/temp_folder.h"
#include "player/client/jellyfin_coding.h"
#include "player/testing/media_server_stand_in.h"

namespace tamsel::player {
namespace {

using namespace std::chrono_literals;
using testing::Fault;
using testing::MediaServerStandIn;
namespace fixture = testing::fixture;

using platform::testing::eventually;

class ServerWatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("server-watch");
    server_ = new MediaServerStandIn({.folder = folder_->path(), .tls = true});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete folder_;
  }
  void SetUp() override {
    server_->clearFaults();
    server_->clearRequests();
  }
  ServerWatch watch(std::string server) {
    return ServerWatch(JellyfinClient(std::move(server), {"Tamsel", "Desk", "d", "1"}, {nullptr, server_->caFile(), {}}), clock_,
                       [this](std::string_view address) {
                         ++lookups_;
                         return GeoDatabase({}).place(address);
                       });
  }
  // Lets the loop take `count` more pings: the clock moves on by the interval when the loop sleeps,
  // then the test waits until the ping has reached the server and the loop sleeps again, its state
  // updated.
  void pings(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (asleep_) clock_.advance(ServerWatch::interval);
      const std::size_t target = ++pingsExpected_;
      ASSERT_TRUE(eventually([&] { return pingsSent() >= target && clock_.pendingWakes() > 0; }))
          << "ping " << target << ": the server saw " << pingsSent();
      asleep_ = true;
    }
  }
  // A stopped loop's sleep leaves its wake on the clock: it goes before the next start.
  void stopped(ServerWatch& watch) {
    watch.stop();
    clock_.advance(ServerWatch::interval);
    asleep_ = false;
  }
  std::size_t pingsSent() {
    std::size_t count = 0;
    for (const auto& request : server_->requests()) count += request.path == "/System/Ping";
    return count;
  }
  std::size_t infoRequests() {
    std::size_t count = 0;
    for (const auto& request : server_->requests()) count += request.path == "/System/Info/Public";
    return count;
  }

  static platform::testing::TempFolder* folder_;
  static MediaServerStandIn* server_;
  platform::ManualClock clock_;
  std::atomic<int> lookups_{0};
  std::size_t pingsExpected_ = 0;
  bool asleep_ = false;
};

platform::testing::TempFolder* ServerWatchTest::folder_ = nullptr;
MediaServerStandIn* ServerWatchTest::server_ = nullptr;

TEST_F(ServerWatchTest, WatchesTheConnectionOverHttps) {
  auto watched = watch(server_->baseUrl(true));
  EXPECT_EQ(watched.current(), ServerWatch::State{.server = server_->baseUrl(true)});
  watched.start();
  watched.start();  // one loop only
  pings(3);
  const auto state = watched.current();
  ASSERT_TRUE(state.info);
  EXPECT_EQ(state.info->serverName, fixture::serverName);
  EXPECT_EQ(state.infoError, std::nullopt);
  EXPECT_GE(state.pings.size(), 3u);
  EXPECT_TRUE(state.lastPing());
  EXPECT_EQ(state.remoteAddress, "127.0.0.1");
  EXPECT_EQ(state.remotePort, server_->tlsPort());
  EXPECT_EQ(state.networkProtocol, "http/1.1");
  EXPECT_EQ(state.tls, "TLS 1.3");
  EXPECT_EQ(state.place, GeoDatabase::Place{.localNetwork = true});
  EXPECT_EQ(lookups_.load(), 1);  // the same peer each time: one lookup
  EXPECT_EQ(infoRequests(), 1u);

  // A failed ping empties lastPing and keeps the peer fields.
  server_->setFault(Fault::statusAnswer("/System/Ping", 500));
  pings(1);
  EXPECT_EQ(watched.current().lastPing(), std::nullopt);
  EXPECT_EQ(watched.current().tls, "TLS 1.3");
  EXPECT_EQ(watched.current().remoteAddress, "127.0.0.1");
  server_->clearFaults();

  // Stopped and started again: the pings go on and the info is not asked for again.
  stopped(watched);
  const auto kept = watched.current().pings.size();
  watched.start();
  pings(1);
  EXPECT_GT(watched.current().pings.size(), kept);
  EXPECT_EQ(infoRequests(), 1u);
  watched.stop();
}

TEST_F(ServerWatchTest, KeepsTheNewestThirtyPings) {
  auto watched = watch(server_->baseUrl());
  watched.start();
  pings(31);
  ASSERT_TRUE(eventually([&] { return watched.current().pings.size() == ServerWatch::kept; }));
  EXPECT_EQ(pingsSent(), 31u);
  EXPECT_EQ(watched.current().tls, std::nullopt);  // plain http
  watched.stop();
}

TEST_F(ServerWatchTest, InfoFailuresAreShownInThePlatformsWords) {
  server_->setFault(Fault::statusAnswer("/System/Info/Public", 500, "broken"));
  auto watched = watch(server_->baseUrl());
  watched.start();
  pings(1);
  EXPECT_EQ(watched.current().info, std::nullopt);
  EXPECT_EQ(watched.current().infoError,
            "The server answered with an error (HTTP 500). Check that it is running, or try again later.");
  // A later run that gets the info keeps the earlier text beside it.
  stopped(watched);
  server_->clearFaults();
  watched.start();
  ASSERT_TRUE(eventually([&] { return watched.current().info.has_value(); }));
  EXPECT_TRUE(watched.current().infoError);
  watched.stop();

  // An unreachable server: empty pings, the transport's failure in plain words, no peer.
  auto down = ServerWatch(JellyfinClient("http://127.0.0.1:1", {"Tamsel", "Desk", "d", "1"}, {}), clock_,
                          [](std::string_view) { return GeoDatabase::Place{}; });
  down.start();
  ASSERT_TRUE(eventually([&] { return !down.current().pings.empty(); }));
  const auto state = down.current();
  EXPECT_EQ(state.lastPing(), std::nullopt);
  ASSERT_TRUE(state.infoError);
  EXPECT_TRUE(state.infoError->starts_with("the server can't be reached")) << *state.infoError;
  EXPECT_EQ(state.remoteAddress, std::nullopt);
  down.stop();
}

TEST(JellyfinServerInfo, ReadsAndWritesUnderTheKeyRule) {
  auto info = JellyfinCoding::decode<JellyfinServerInfo>(R"({"LocalAddress": "http://10.0.0.2:8096", "serverName": "S",
      "OperatingSystem": null, "Other": 1})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->localAddress, "http://10.0.0.2:8096");
  EXPECT_EQ(info->serverName, "S");
  EXPECT_EQ(info->operatingSystem, std::nullopt);
  EXPECT_EQ(*JellyfinCoding::encode(*info), R"({"LocalAddress":"http://10.0.0.2:8096","ServerName":"S"})");
  EXPECT_FALSE(JellyfinCoding::decode<JellyfinServerInfo>(R"({"StartupWizardCompleted": "yes"})"));
}

}  // namespace
}  // namespace tamsel::player
