#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/child_process.h"
#include "player/session/server_address.h"
#include "player/session/tests/session_fixture.h"

namespace tamsel::player {
namespace {

using testing::Fault;
using testing::run;
namespace fixture = testing::fixture;
using ImageKind = JellyfinSessionCalls::ImageKind;
using StreamURLsTest = testing::SessionTest;
using nlohmann::json;

TEST(ServerAddress, TranscodingAddressesResolveAgainstTheServer) {
  struct Case {
    std::string server, reference, expected;
  };
  const std::vector<Case> cases{
      {"http://h:8096", "/videos/x/master.m3u8?a=1", "http://h:8096/videos/x/master.m3u8?a=1"},
      {"http://h:8096/jellyfin", "/videos/x/master.m3u8?a=1", "http://h:8096/jellyfin/videos/x/master.m3u8?a=1"},
      {"http://h:8096/jellyfin", "videos/x/master.m3u8?a=1", "http://h:8096/jellyfin/videos/x/master.m3u8?a=1"},
      {"http://h:8096", "videos/x/master.m3u8", "http://h:8096/videos/x/master.m3u8"},
      {"http://h:8096/jellyfin", "https://cdn.example:9/v/m.m3u8?api_key=t",
       "https://cdn.example:9/v/m.m3u8?api_key=t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server + " + " + c.reference);
    EXPECT_EQ(resolvedServerAddress(c.server, c.reference), c.expected);
  }
  EXPECT_EQ(resolvedServerAddress("http://h:8096", "http://[bad"), std::nullopt);
}

TEST(ServerAddress, OriginsCompareSchemeHostAndEffectivePort) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases{
      {"http://h:8096/jellyfin", "http://h:8096/videos/x", true},
      {"http://h:8096", "http://H:8096/x", true},
      {"HTTP://h", "http://h:80/x", true},
      {"https://h", "https://h:443/x", true},
      {"http://h:8096", "https://h:8096/x", false},
      {"http://h:8096", "http://h:8097/x", false},
      {"http://h:8096", "http://other:8096/x", false},
      {"https://h", "http://h:443/x", false},
      {"http://h:8096", "file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(sameOrigin(c.a, c.b), c.same);
  }
}

TEST_F(StreamURLsTest, ImageAddressesFallBackOnlyWhereTheyMay) {
  auto session = calls();
  const auto base = server_->baseUrl();
  JellyfinItem episode{.id = "ep1"};
  episode.imageTags = std::map<std::string, std::string>{{"Thumb", "t1"}};
  episode.parentBackdropItemId = "series1";
  episode.parentBackdropImageTags = std::vector<std::string>{"pb1", "pb2"};
  episode.parentLogoItemId = "series1";
  episode.parentLogoImageTag = "pl1";
  episode.parentThumbItemId = "series1";
  episode.parentThumbImageTag = "pt1";

  EXPECT_EQ(session.imageURL(episode, ImageKind::backdrop, 1280),
            base + "/Items/series1/Images/Backdrop/0?maxWidth=1280&tag=pb1");
  EXPECT_EQ(session.imageURL(episode, ImageKind::thumb, 400), base + "/Items/ep1/Images/Thumb?maxWidth=400&tag=t1");
  EXPECT_EQ(session.imageURL(episode, ImageKind::primary, 400), std::nullopt);
  EXPECT_EQ(session.imageURL(episode, ImageKind::logo, 400), std::nullopt);
  EXPECT_EQ(session.logoURL(episode, 300), base + "/Items/series1/Images/Logo?maxWidth=300&tag=pl1");
  EXPECT_EQ(session.seriesThumbURL(episode, 500), base + "/Items/series1/Images/Thumb?maxWidth=500&tag=pt1");

  JellyfinItem film{.id = "f1"};
  film.backdropImageTags = std::vector<std::string>{"b1"};
  film.imageTags = std::map<std::string, std::string>{{"Logo", "l1"}};
  EXPECT_EQ(session.imageURL(film, ImageKind::backdrop, 10), base + "/Items/f1/Images/Backdrop/0?maxWidth=10&tag=b1");
  EXPECT_EQ(session.logoURL(film, 10), base + "/Items/f1/Images/Logo?maxWidth=10&tag=l1");
  EXPECT_EQ(session.seriesThumbURL(film, 10), std::nullopt);
  EXPECT_EQ(session.imageURL(JellyfinItem{.id = "bare"}, ImageKind::backdrop, 10), std::nullopt);
  EXPECT_TRUE(sent().empty());
}

TEST_F(StreamURLsTest, TheDirectStreamCarriesTheTokenOnlyInItsHeaderAndFFprobeOpensIt) {
  auto session = calls();
  const JellyfinItem film{.id = std::string(fixture::film)};
  const auto base = server_->baseUrl() + "/Videos/" + std::string(fixture::film) + "/stream";
  EXPECT_EQ(session.stream(film).url, base + "?static=true");
  EXPECT_EQ(session.stream(film, JellyfinMediaSource{}).url, base + "?static=true");
  const auto direct = session.stream(film, JellyfinMediaSource{.id = std::string(fixture::filmSource)});
  EXPECT_EQ(direct.url, base + "?mediaSourceId=" + std::string(fixture::filmSource) + "&static=true");
  EXPECT_EQ(direct.headers, (std::map<std::string, std::string>{{"Authorization", testing::authorization}}));
  EXPECT_TRUE(sent().empty());

  auto probed = platform::testing::runProgram(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "json", "-headers",
       "Authorization: " + direct.headers.at("Authorization") + "\r\n", direct.url});
  EXPECT_EQ(probed.status, 0) << probed.output;
  EXPECT_NE(probed.output.find("\"video\""), std::string::npos) << probed.output;
}

TEST_F(StreamURLsTest, TranscodingSendsTheProfileAndResolvesTheAddressBelowTheBasePath) {
  auto session = calls();
  auto transcode =
      run(session.transcode(JellyfinItem{.id = std::string(fixture::film)},
                            JellyfinMediaSource{.id = std::string(fixture::filmSource)}, 8'000'000, 1, 12.5));
  ASSERT_TRUE(transcode) << transcode.error().description();
  EXPECT_TRUE(transcode->url.starts_with(server_->baseUrl() + "/videos/")) << transcode->url;
  EXPECT_EQ(transcode->headers, (std::map<std::string, std::string>{{"Authorization", testing::authorization}}));
  EXPECT_TRUE(transcode->playSessionId);
  EXPECT_EQ(transcode->mediaSourceId, fixture::filmSource);

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, testing::basePath + "/Items/" + std::string(fixture::film) + "/PlaybackInfo");
  EXPECT_EQ(requests[0].query, (testing::NamedValues{{"userId", std::string(fixture::userId)}}));
  const auto body = json::parse(requests[0].body);
  EXPECT_EQ(body.at("StartTimeTicks"), 125'000'000);
  EXPECT_EQ(body.at("AudioStreamIndex"), 1);
  EXPECT_EQ(body.at("MediaSourceId"), fixture::filmSource);
  EXPECT_EQ(body.at("MaxStreamingBitrate"), 8'000'000);
  EXPECT_EQ(body.at("EnableDirectPlay"), false);
  EXPECT_EQ(body.at("EnableDirectStream"), false);
  EXPECT_EQ(body.at("EnableTranscoding"), true);
  EXPECT_EQ(body.at("AllowVideoStreamCopy"), false);
  EXPECT_EQ(body.at("AllowAudioStreamCopy"), true);
  EXPECT_FALSE(body.contains("SubtitleStreamIndex"));
  const auto& profile = body.at("DeviceProfile");
  EXPECT_EQ(profile.at("Name"), "Tamsel");
  EXPECT_EQ(profile.at("MaxStaticBitrate"), 8'000'000);
  EXPECT_EQ(profile.at("TranscodingProfiles"),
            json::parse(R"([{"Container": "ts", "Type": "Video", "VideoCodec": "h264", "AudioCodec": "aac,ac3,eac3",
                             "Protocol": "hls", "Context": "Streaming", "MaxAudioChannels": "6", "MinSegments": 1,
                             "BreakOnNonKeyFrames": true}])"));

  auto probed = platform::testing::runProgram(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "json", "-headers",
       "Authorization: " + transcode->headers.at("Authorization") + "\r\n", transcode->url});
  EXPECT_EQ(probed.status, 0) << probed.output;
  EXPECT_NE(probed.output.find("\"video\""), std::string::npos) << probed.output;

  server_->clearRequests();
  auto fromStart =
      run(session.transcode(JellyfinItem{.id = std::string(fixture::film)}, std::nullopt, 4'000'000, std::nullopt, 0));
  ASSERT_TRUE(fromStart) << fromStart.error().description();
  const auto second = json::parse(sent().at(0).body);
  EXPECT_EQ(second.at("StartTimeTicks"), 0);
  EXPECT_FALSE(second.contains("AudioStreamIndex"));
  EXPECT_FALSE(second.contains("MediaSourceId"));
}

TEST_F(StreamURLsTest, AnAddressOnAnotherHostGetsNoToken) {
  auto session = calls();
  server_->setFault(Fault::foreignTranscodingUrl("/Items/*/PlaybackInfo", "http://127.0.0.2:9"));
  auto transcode =
      run(session.transcode(JellyfinItem{.id = std::string(fixture::film)}, std::nullopt, 8'000'000, std::nullopt, 0));
  ASSERT_TRUE(transcode) << transcode.error().description();
  EXPECT_TRUE(transcode->url.starts_with("http://127.0.0.2:9/")) << transcode->url;
  EXPECT_TRUE(transcode->headers.empty());
}

TEST_F(StreamURLsTest, NoUsableTranscodingAddressFailsWithTheServersCode) {
  auto session = calls();
  const std::vector<std::string> answers{
      R"({"MediaSources": [], "ErrorCode": "NoCompatibleStream"})",
      R"({"ErrorCode": "NoCompatibleStream"})",
      R"({"MediaSources": [{"Id": "a"}, {"Id": "b", "TranscodingUrl": "/videos/b/master.m3u8"}], "ErrorCode": "NoCompatibleStream"})",
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer);
    server_->setFault(Fault::statusAnswer("/Items/*/PlaybackInfo", 200, answer).once());
    auto failed = run(session.transcode(JellyfinItem{.id = "f1"}, std::nullopt, 1, std::nullopt, 0));
    ASSERT_FALSE(failed);
    const auto* status = failed.error().status();
    ASSERT_NE(status, nullptr) << failed.error().description();
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(status->label, "PlaybackInfo f1: no TranscodingUrl");
    EXPECT_EQ(status->body, "NoCompatibleStream");
  }
}

}  // namespace
}  // namespace tamsel::player
