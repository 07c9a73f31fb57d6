#include "player/client/jellyfin_client.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"
#include "player/client/jellyfin_coding.h"
#include "player/client/jellyfin_playback_info.h"
#include "player/testing/media_server_stand_in.h"
#include "player/tests/player_test_support.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using testing::Fault;
using testing::MediaServerStandIn;
namespace fixture = testing::fixture;

using player::testing::run;

const JellyfinIdentity identity{"Tamsel", "Test Desk", "device-0001", "9.9"};

// One stand-in with a base path, spoken to over plain http and over HTTPS.
class JellyfinClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("jellyfin-client");
    server_ = new MediaServerStandIn({.folder = folder_->path(), .tls = true, .basePath = "/jellyfin"});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete folder_;
  }
  void SetUp() override {
    server_->clearRequests();
    server_->clearFaults();
  }

  JellyfinClient client(bool tls = false) {
    return JellyfinClient(*JellyfinClient::serverURL(server_->baseUrl(tls) + "/web/index.html"), identity,
                          JellyfinURLSession{&http_, server_->caFile(), {}});
  }
  static testing::RecordedRequest lastRequest() {
    auto sent = server_->requests();
    EXPECT_FALSE(sent.empty());
    return sent.empty() ? testing::RecordedRequest{} : sent.back();
  }

  static platform::testing::TempFolder* folder_;
  static MediaServerStandIn* server_;
  platform::ManualClock clock_;
  platform::HttpClient http_{clock_};
};

platform::testing::TempFolder* JellyfinClientTest::folder_ = nullptr;
MediaServerStandIn* JellyfinClientTest::server_ = nullptr;

TEST_F(JellyfinClientTest, PasswordSignInSendsTheIdentityAndAJSONBody) {
  auto session = run(client().signIn(std::string(fixture::userName), std::string(fixture::password)));
  ASSERT_TRUE(session) << session.error().description();
  EXPECT_EQ(session->userId, fixture::userId);
  EXPECT_FALSE(session->token.empty());
  EXPECT_EQ(session->client.server(), server_->baseUrl());

  EXPECT_EQ(server_->requests().size(), 1u);
  auto sent = lastRequest();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/jellyfin/Users/AuthenticateByName");
  EXPECT_EQ(sent.header("Authorization"),
            R"(MediaBrowser Client="Tamsel", Device="Test Desk", DeviceId="device-0001", Version="9.9")");
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(sent.body), nlohmann::json::parse(R"({"Username": "alice", "Pw": "secret"})"));

  // The token works for the signed-in calls: the stand-in accepts it in the header.
  auto me = run(session->client.raw("GET", "/Users/Me", {}, std::nullopt, session->token));
  ASSERT_TRUE(me) << me.error().description();
}

// The negotiation records as the stand-in takes and answers them: the container of the first
// transcoding profile picks the segments.
TEST_F(JellyfinClientTest, PlaybackInfoRecordsCrossTheWire) {
  auto session = run(client().signIn(std::string(fixture::userName), std::string(fixture::password)));
  ASSERT_TRUE(session) << session.error().description();
  for (const std::string container : {"ts", "mp4"}) {
    SCOPED_TRACE(container);
    JellyfinDeviceProfile::TranscodingProfile hls{container, "Video", "h264", "aac", "hls", "Streaming", "2", 1, true};
    JellyfinPlaybackInfoRequest request{.userId = session->userId, .maxStreamingBitrate = 8'000'000, .startTimeTicks = 0,
                                        .enableDirectPlay = false, .enableDirectStream = false, .enableTranscoding = true,
                                        .allowVideoStreamCopy = true, .allowAudioStreamCopy = true,
                                        .deviceProfile = {"Tamsel", 8'000'000, 8'000'000, {}, {hls}, {}, {}}};
    auto body = JellyfinCoding::encode(request);
    ASSERT_TRUE(body);
    auto answer = run(session->client.raw("POST", "/Items/" + std::string(fixture::film) + "/PlaybackInfo",
                                          {{"userId", session->userId}}, std::vector<std::uint8_t>(body->begin(), body->end()),
                                          session->token));
    ASSERT_TRUE(answer) << answer.error().description();
    auto info = JellyfinCoding::decode<JellyfinPlaybackInfo>(std::span<const std::uint8_t>(*answer));
    ASSERT_TRUE(info) << info.error().description();
    ASSERT_TRUE(info->playSessionId);
    ASSERT_TRUE(info->mediaSources && !info->mediaSources->empty());
    const auto& source = info->mediaSources->front();
    EXPECT_EQ(source.id, fixture::filmSource);
    EXPECT_EQ(source.transcodingSubProtocol, "hls");
    ASSERT_TRUE(source.transcodingUrl);
    EXPECT_TRUE(source.transcodingUrl->starts_with("/videos/")) << *source.transcodingUrl;
  }
}

TEST_F(JellyfinClientTest, AWrongPasswordFailsWithTheServersStatus) {
  auto session = run(client().signIn(std::string(fixture::userName), "wrong"));
  ASSERT_FALSE(session);
  const auto* status = session.error().status();
  ASSERT_NE(status, nullptr) << session.error().description();
  EXPECT_EQ(status->code, 401);
  EXPECT_EQ(status->label, "POST /Users/AuthenticateByName");
  EXPECT_TRUE(session.error().description().starts_with("HTTP 401 for POST /Users/AuthenticateByName: "))
      << session.error().description();
}

TEST_F(JellyfinClientTest, QuickConnectFromInitiateToSignIn) {
  const auto quick = client(true);
  auto enabled = run(quick.quickConnectEnabled());
  ASSERT_TRUE(enabled) << enabled.error().description();
  EXPECT_TRUE(*enabled);
  auto started = run(quick.quickConnectInitiate());
  ASSERT_TRUE(started) << started.error().description();
  ASSERT_TRUE(started->code);
  auto initiate = lastRequest();
  EXPECT_EQ(initiate.method, "POST");
  EXPECT_EQ(initiate.scheme, "https");
  EXPECT_EQ(initiate.header("Content-Type"), std::nullopt);  // no body, no type
  EXPECT_TRUE(initiate.body.empty());

  auto waiting = run(quick.quickConnectState(started->secret));
  ASSERT_TRUE(waiting);
  EXPECT_NE(waiting->authenticated, true);
  EXPECT_FALSE(run(quick.signInWithQuickConnectSecret(started->secret)));  // not approved yet: 401

  server_->approveQuickConnect(*started->code, fixture::userId);
  auto approved = run(quick.quickConnectState(started->secret));
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->authenticated, true);
  EXPECT_EQ(server_->requests().back().queryValue("secret"), started->secret);
  auto session = run(quick.signInWithQuickConnectSecret(started->secret));
  ASSERT_TRUE(session) << session.error().description();
  EXPECT_EQ(session->userId, fixture::userId);
  EXPECT_EQ(nlohmann::json::parse(server_->requests().back().body), nlohmann::json::parse(R"({"Secret": ")" + started->secret + R"("})"));
}

TEST_F(JellyfinClientTest, PublicCallsAndTheirFailures) {
  auto info = run(client(true).publicInfo());
  ASSERT_TRUE(info) << info.error().description();
  EXPECT_EQ(info->serverName, fixture::serverName);
  EXPECT_EQ(info->id, fixture::serverId);
  EXPECT_TRUE(run(client().ping()));
  EXPECT_EQ(lastRequest().header("Authorization")->find("Token="), std::string::npos);

  server_->setFault(Fault::statusAnswer("/System/Ping", 200, "not json at all"));
  EXPECT_TRUE(run(client().ping()));  // any 2xx, whatever its body
  server_->setFault(Fault::notJSON("/QuickConnect/Enabled"));
  auto enabled = run(client().quickConnectEnabled());
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(std::holds_alternative<JellyfinCodingError>(enabled.error().value));
  server_->setFault(Fault::statusAnswer("/System/Info/Public", 503, "down for maintenance"));
  auto down = run(client().publicInfo());
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().description(), "HTTP 503 for GET /System/Info/Public: down for maintenance");

  // A refused certificate is the transport's failure, unchanged.
  auto untrusted = client(true).withSession(JellyfinURLSession{&http_, std::nullopt, {}});
  auto refused = run(untrusted.publicInfo());
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<platform::HttpError>(refused.error().value));
  EXPECT_EQ(std::get<platform::HttpError>(refused.error().value).kind, platform::HttpErrorKind::serverCertificateUntrusted);
}

TEST_F(JellyfinClientTest, ALineBreakInTheIdentityIsRefusedBeforeAnythingIsSent) {
  server_->clearRequests();
  for (const char* device : {"Desk\r\nX-Injected: 1", "Desk\nTwo"}) {
    JellyfinClient broken(server_->baseUrl(), JellyfinIdentity{"Tamsel", device, "d", "1"}, JellyfinURLSession{&http_, {}, {}});
    auto info = run(broken.publicInfo());
    ASSERT_FALSE(info);
    ASSERT_TRUE(std::holds_alternative<platform::HttpError>(info.error().value));
    EXPECT_EQ(std::get<platform::HttpError>(info.error().value).kind, platform::HttpErrorKind::invalidRequest);
  }
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(JellyfinClientTest, ResumeAndSessionMetrics) {
  std::vector<platform::HttpTransferMetrics> measured;
  std::mutex mutex;
  auto watched = client().withSession(JellyfinURLSession{&http_, {}, [&](const platform::HttpTransferMetrics& metrics) {
                                                           std::lock_guard lock(mutex);
                                                           measured.push_back(metrics);
                                                         }});
  auto resumed = watched.resume("u1", "t1");
  EXPECT_EQ(resumed.userId, "u1");
  EXPECT_EQ(resumed.token, "t1");
  EXPECT_TRUE(server_->requests().empty());  // nothing is sent
  ASSERT_TRUE(run(watched.ping()));
  std::lock_guard lock(mutex);
  ASSERT_EQ(measured.size(), 1u);
  EXPECT_EQ(measured[0].remoteAddress, "127.0.0.1");
  EXPECT_EQ(measured[0].remotePort, server_->port());
  EXPECT_EQ(measured[0].tlsVersion, std::nullopt);
}

}  // namespace
}  // namespace tamsel::player
