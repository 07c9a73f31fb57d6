#include "player/client/jellyfin_probe.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/async/task.h"
#include "platform/testing/temp_folder.h"
#include "player/client/server_metrics.h"
#include "player/testing/media_server_stand_in.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using testing::Fault;
using testing::MediaServerStandIn;
namespace fixture = testing::fixture;

TEST(ServerMetrics, LabelsPeersAndMedians) {
  EXPECT_EQ(tlsLabel(std::nullopt), std::nullopt);
  EXPECT_EQ(tlsLabel(0x0301), "TLS 1.0");
  EXPECT_EQ(tlsLabel(0x0302), "TLS 1.1");
  EXPECT_EQ(tlsLabel(0x0303), "TLS 1.2");
  EXPECT_EQ(tlsLabel(0x0304), "TLS 1.3");
  EXPECT_EQ(tlsLabel(0xfefd), "TLS");  // DTLS 1.2
  EXPECT_EQ(peerText({.remoteAddress = "192.168.1.20", .remotePort = 8096}), "192.168.1.20:8096");
  EXPECT_EQ(peerText({.remoteAddress = "fe80::1", .remotePort = 8920}), "fe80::1:8920");
  EXPECT_EQ(peerText({.remoteAddress = "10.0.0.2"}), "10.0.0.2");
  EXPECT_EQ(peerText({}), std::nullopt);
  EXPECT_EQ(networkProtocolName({.httpVersion = "1.1"}), "http/1.1");
  EXPECT_EQ(networkProtocolName({.httpVersion = "2"}), "h2");
  EXPECT_EQ(medianLatency({12, 40, 25}), 25);
  EXPECT_EQ(medianLatency({10, 30}), 30);
  EXPECT_EQ(medianLatency({7}), 7);
  EXPECT_EQ(medianLatency({}), std::nullopt);
}

class JellyfinProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("jellyfin-probe");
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
  JellyfinResult<JellyfinProbe> probe(bool tls) {
    // The shared session is never used: the probe makes its own, keeping the trusted authority.
    JellyfinClient client(server_->baseUrl(tls), {"Tamsel", "Desk", "d", "1"}, {nullptr, server_->caFile(), {}});
    return async::spawn(async::Executor::pool(), JellyfinProbe::run(client, platform::Clock::monotonic())).wait();
  }

  static platform::testing::TempFolder* folder_;
  static MediaServerStandIn* server_;
};

platform::testing::TempFolder* JellyfinProbeTest::folder_ = nullptr;
MediaServerStandIn* JellyfinProbeTest::server_ = nullptr;

TEST_F(JellyfinProbeTest, ProbesOverHttpsWithTheOpensslCertificate) {
  auto probe = this->probe(true);
  ASSERT_TRUE(probe) << probe.error().description();
  EXPECT_EQ(probe->server, server_->baseUrl(true));
  EXPECT_EQ(probe->name, fixture::serverName);
  EXPECT_EQ(probe->id, fixture::serverId);
  EXPECT_TRUE(probe->version);
  EXPECT_EQ(probe->tls, "TLS 1.3");
  EXPECT_EQ(probe->remoteAddress, "127.0.0.1:" + std::to_string(server_->tlsPort()));
  ASSERT_TRUE(probe->latencyMs);
  EXPECT_GE(*probe->latencyMs, 0.0);
  EXPECT_EQ(probe->quickConnect, true);
  std::vector<std::string> paths;
  for (const auto& request : server_->requests()) {
    paths.push_back(request.path);
    EXPECT_EQ(request.header("Authorization")->find("Token="), std::string::npos);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/System/Info/Public", "/System/Ping", "/System/Ping", "/System/Ping",
                                             "/QuickConnect/Enabled"}));
}

TEST_F(JellyfinProbeTest, FailuresAfterThePublicInfoLeaveFieldsEmpty) {
  server_->setFault(Fault::statusAnswer("/System/Ping", 500));
  server_->setFault(Fault::statusAnswer("/QuickConnect/Enabled", 200, R"({"Enabled": true})"));
  auto probe = this->probe(false);
  ASSERT_TRUE(probe) << probe.error().description();
  EXPECT_EQ(probe->tls, std::nullopt);  // plain http
  EXPECT_EQ(probe->remoteAddress, "127.0.0.1:" + std::to_string(server_->port()));
  EXPECT_EQ(probe->latencyMs, std::nullopt);
  EXPECT_EQ(probe->quickConnect, std::nullopt);

  server_->clearFaults();
  server_->setFault(Fault::statusAnswer("/QuickConnect/Enabled", 503));
  EXPECT_EQ(this->probe(false)->quickConnect, std::nullopt);
}

TEST_F(JellyfinProbeTest, APublicInfoFailureFailsTheProbeAndSendsNothingElse) {
  server_->setFault(Fault::statusAnswer("/System/Info/Public", 404, "no such page"));
  auto probe = this->probe(false);
  ASSERT_FALSE(probe);
  ASSERT_NE(probe.error().status(), nullptr);
  EXPECT_EQ(probe.error().status()->code, 404);
  EXPECT_EQ(server_->requests().size(), 1u);
}

}  // namespace
}  // namespace tamsel::player
