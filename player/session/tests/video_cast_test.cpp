#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "player/session/tests/session_fixture.h"

namespace tamsel::player {
namespace {

using testing::Fault;
using testing::run;
namespace fixture = testing::fixture;
using Mode = JellyfinVideoAirPlayMode;
using Error = JellyfinVideoAirPlayError;
using VideoCastTest = testing::SessionTest;
using nlohmann::json;

const std::string playbackInfo = "/Items/*/PlaybackInfo";

JellyfinItem film() {
  JellyfinItem item{.id = std::string(fixture::film)};
  item.mediaSources = std::vector<JellyfinMediaSource>{{.id = std::string(fixture::filmSource)}};
  return item;
}

template <class T>
std::optional<Error> errorOf(const std::expected<T, JellyfinVideoCastFailure>& result) {
  if (result) return std::nullopt;
  const auto* error = std::get_if<Error>(&result.error());
  return error ? std::optional(*error) : std::nullopt;
}

// The stop requests the stand-in received.
std::vector<testing::RecordedRequest> stops(const std::vector<testing::RecordedRequest>& requests) {
  std::vector<testing::RecordedRequest> found;
  for (const auto& request : requests) {
    if (request.method == "DELETE" && request.path == testing::basePath + "/Videos/ActiveEncodings")
      found.push_back(request);
  }
  return found;
}

TEST_F(VideoCastTest, NativeAndCompatibilityNegotiateAnAuthorisedAddressOnTheServer) {
  for (auto mode : {Mode::native, Mode::compatibility}) {
    SCOPED_TRACE(mode == Mode::native ? "native" : "compatibility");
    server_->clearRequests();
    auto prepared = run(calls().prepareVideoAirPlay(film(), JellyfinMediaSource{}, std::nullopt, mode));
    ASSERT_TRUE(prepared) << static_cast<int>(errorOf(prepared).value_or(Error::requestFailed));
    EXPECT_TRUE(prepared->url.starts_with(server_->baseUrl() + "/videos/")) << prepared->url;
    EXPECT_NE(prepared->url.find("api_key="), std::string::npos);
    EXPECT_FALSE(prepared->playSessionId.empty());

    const auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    const auto body = json::parse(requests[0].body);
    const bool native = mode == Mode::native;
    EXPECT_EQ(body.at("MediaSourceId"), fixture::filmSource);
    EXPECT_EQ(body.at("AllowVideoStreamCopy"), native);
    EXPECT_EQ(body.at("AllowAudioStreamCopy"), native);
    EXPECT_EQ(body.at("EnableDirectPlay"), false);
    EXPECT_EQ(body.at("EnableDirectStream"), false);
    EXPECT_EQ(body.at("EnableTranscoding"), true);
    EXPECT_EQ(body.at("StartTimeTicks"), 0);
    EXPECT_EQ(body.at("AutoOpenLiveStream"), false);
    EXPECT_EQ(body.at("SubtitleStreamIndex"), -1);
    EXPECT_FALSE(body.contains("AudioStreamIndex"));
    EXPECT_EQ(body.at("MaxStreamingBitrate"), native ? 80'000'000 : 20'000'000);
    EXPECT_EQ(body.at("DeviceProfile").at("TranscodingProfiles")[0].at("Container"), native ? "mp4" : "ts");

    EXPECT_TRUE(run(calls().stopVideoAirPlay(prepared->playSessionId)));
    const auto stopped = stops(sent());
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].query, (testing::NamedValues{{"deviceId", testing::identity.deviceId},
                                                      {"playSessionId", prepared->playSessionId}}));
  }
}

TEST_F(VideoCastTest, AGivenSourceWithAnIdIsAskedForAndAnItemWithoutSourcesSendsNothing) {
  auto item = film();
  item.mediaSources->insert(item.mediaSources->begin(), JellyfinMediaSource{.id = "otherfirst"});
  ASSERT_TRUE(run(
      calls().prepareVideoAirPlay(item, JellyfinMediaSource{.id = std::string(fixture::filmSource)}, 1, Mode::native)));
  const auto body = json::parse(sent().at(0).body);
  EXPECT_EQ(body.at("MediaSourceId"), fixture::filmSource);
  EXPECT_EQ(body.at("AudioStreamIndex"), 1);

  server_->clearRequests();
  EXPECT_EQ(errorOf(run(calls().prepareVideoAirPlay(JellyfinItem{.id = "f1"}, JellyfinMediaSource{}, std::nullopt,
                                                    Mode::native))),
            Error::invalidResponse);
  JellyfinItem blankSource{.id = "f1"};
  blankSource.mediaSources = std::vector<JellyfinMediaSource>{{.id = " \n"}};
  EXPECT_EQ(errorOf(run(calls().prepareVideoAirPlay(blankSource, std::nullopt, std::nullopt, Mode::native))),
            Error::invalidResponse);
  EXPECT_TRUE(sent().empty());
}

// What the server answers, the error, and whether the play session it named is stopped.
TEST_F(VideoCastTest, FailuresStopThePlaySessionOnceItIsKnown) {
  const std::string source(fixture::filmSource);
  struct Case {
    std::string name;
    Fault fault;
    Error error;
    bool stopped;
  };
  const std::vector<Case> cases{
      {"refused", Fault::statusAnswer(playbackInfo, 500), Error::requestFailed, false},
      {"no play session", Fault::statusAnswer(playbackInfo, 200, R"({"MediaSources": []})"), Error::missingPlaySession,
       false},
      {"blank play session", Fault::statusAnswer(playbackInfo, 200, R"({"PlaySessionId": "  "})"),
       Error::missingPlaySession, false},
      {"error code",
       Fault::statusAnswer(playbackInfo, 200, R"({"PlaySessionId": "ps1", "ErrorCode": "NoCompatibleStream"})"),
       Error::invalidResponse, true},
      {"not HLS",
       Fault::statusAnswer(
           playbackInfo, 200,
           R"({"PlaySessionId": "ps1", "MediaSources": [{"Id": ")" + source +
               R"(", "TranscodingUrl": "/videos/x/master.m3u8?api_key=k", "TranscodingSubProtocol": "http"}]})"),
       Error::invalidResponse, true},
      {"another source",
       Fault::statusAnswer(playbackInfo, 200, R"({"PlaySessionId": "ps1", "MediaSources": [{"Id": "other",
           "TranscodingUrl": "/videos/x/master.m3u8?api_key=k", "TranscodingSubProtocol": "hls"}]})"),
       Error::invalidResponse, true},
      {"no authorisation",
       Fault::statusAnswer(playbackInfo, 200,
                           R"({"PlaySessionId": "ps1", "MediaSources": [{"Id": ")" + source +
                               R"(", "TranscodingUrl": "/videos/x/master.m3u8", "TranscodingSubProtocol": "HLS"}]})"),
       Error::missingURLAuthorization, true},
      {"another host", Fault::foreignTranscodingUrl(playbackInfo, "http://127.0.0.2:9"), Error::invalidURL, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clearRequests();
    server_->clearFaults();
    server_->setFault(Fault(c.fault).once());
    EXPECT_EQ(errorOf(run(calls().prepareVideoAirPlay(film(), std::nullopt, std::nullopt, Mode::native))), c.error);
    const auto stopped = stops(sent());
    ASSERT_EQ(stopped.size(), c.stopped ? 1u : 0u);
    if (c.stopped) {
      EXPECT_EQ(stopped[0].queryValue("deviceId"), testing::identity.deviceId);
      EXPECT_TRUE(stopped[0].queryValue("playSessionId"));
      if (c.name != "another host") {
        EXPECT_EQ(stopped[0].queryValue("playSessionId"), "ps1");
      }
    }
  }
}

TEST_F(VideoCastTest, ACancelledPreparationFailsWithTheCancellationAndStopsNothingUnread) {
  server_->setFault(Fault::delay(playbackInfo, 30).once());
  auto task = platform::async::spawn(platform::async::Executor::pool(),
                                     calls().prepareVideoAirPlay(film(), std::nullopt, std::nullopt, Mode::native));
  task.cancel();
  const auto result = task.wait();
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<platform::async::CancellationError>(result.error()));
  EXPECT_TRUE(stops(sent()).empty());
}

TEST_F(VideoCastTest, StoppingNeedsAPlaySessionAndReportsAFailedStop) {
  EXPECT_EQ(errorOf(run(calls().stopVideoAirPlay(" \t"))), Error::missingPlaySession);
  EXPECT_TRUE(sent().empty());
  server_->setFault(Fault::statusAnswer("/Videos/ActiveEncodings", 404).once());
  EXPECT_EQ(errorOf(run(calls().stopVideoAirPlay("ps1"))), Error::cleanupFailed);
}

}  // namespace
}  // namespace tamsel::player
