#include "player/session/video_cast_policy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "player/client/jellyfin_coding.h"

namespace tamsel::player {
namespace {

using Mode = JellyfinVideoAirPlayMode;
using Error = JellyfinVideoAirPlayError;
namespace policy = JellyfinVideoAirPlayPolicy;

std::string shown(const std::expected<std::string, Error>& result) {
  return result ? *result : "error: " + std::string(errorDescription(result.error()));
}

TEST(VideoCastPolicy, TheCeilingFollowsTheSourceWithinItsBounds) {
  struct Case {
    std::string name;
    std::optional<JellyfinMediaSource> source;
    Mode mode;
    std::int64_t expected;
  };
  auto rated = [](std::int64_t bitrate) { return JellyfinMediaSource{.bitrate = bitrate}; };
  JellyfinMediaSource sized{.size = 1'000'000'000};
  sized.runTimeTicks = 36'000'000'000;
  JellyfinMediaSource big{.size = 22'500'000'000, .bitrate = 0};
  big.runTimeTicks = 36'000'000'000;
  const std::vector<Case> cases{
      {"compatibility, none", std::nullopt, Mode::compatibility, 20'000'000},
      {"compatibility, rated", rated(150'000'000), Mode::compatibility, 20'000'000},
      {"native, none", std::nullopt, Mode::native, 80'000'000},
      {"native, unknown rate", JellyfinMediaSource{.size = 5}, Mode::native, 80'000'000},
      {"10 Mbit/s", rated(10'000'000), Mode::native, 40'000'000},
      {"just under 20 Mbit/s", rated(19'999'999), Mode::native, 40'000'000},
      {"50 Mbit/s", rated(50'000'000), Mode::native, 55'000'000},
      {"150 Mbit/s", rated(150'000'000), Mode::native, 160'000'000},
      {"one hour of 1 GB", sized, Mode::native, 40'000'000},
      {"rate 0 falls back to the size: 50 Mbit/s and a tenth", big, Mode::native, 55'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(policy::maxBitrate(c.source, c.mode), c.expected);
  }
  JellyfinMediaSource fast{.size = 900'000'000'000};
  fast.runTimeTicks = 36'000'000'000;  // 2 Gbit/s over an hour: capped before the head-room
  EXPECT_EQ(policy::maxBitrate(fast, Mode::native), 160'000'000);
}

TEST(VideoCastPolicy, EachModeHasItsProfile) {
  const auto native = nlohmann::json::parse(*JellyfinCoding::encode(policy::profile(55'000'000, Mode::native)));
  EXPECT_EQ(native.at("Name"), "Tamsel AirPlay Native SDR");
  EXPECT_EQ(native.at("MaxStreamingBitrate"), 55'000'000);
  EXPECT_EQ(native.at("MaxStaticBitrate"), 55'000'000);
  EXPECT_EQ(native.at("TranscodingProfiles"),
            nlohmann::json::parse(R"([{"Container": "mp4", "Type": "Video", "VideoCodec": "h264,hevc",
              "AudioCodec": "aac,ac3,eac3", "Protocol": "hls", "Context": "Streaming", "MaxAudioChannels": "6",
              "MinSegments": 1, "BreakOnNonKeyFrames": false}])"));
  const auto& codecs = native.at("CodecProfiles");
  ASSERT_EQ(codecs.size(), 4u);
  std::vector<std::size_t> counts;
  for (const auto& codec : codecs) counts.push_back(codec.at("Conditions").size());
  EXPECT_EQ(counts, (std::vector<std::size_t>{8, 8, 3, 2}));
  EXPECT_EQ(codecs[0].at("Conditions")[5],
            nlohmann::json::parse(R"({"Condition": "EqualsAny", "Property": "VideoProfile",
              "Value": "baseline|constrained baseline|main|high", "IsRequired": true})"));
  EXPECT_EQ(codecs[3].at("Codec"), "ac3,eac3");

  const auto compatibility =
      nlohmann::json::parse(*JellyfinCoding::encode(policy::profile(20'000'000, Mode::compatibility)));
  EXPECT_EQ(compatibility.at("Name"), "Tamsel AirPlay Compatibility");
  EXPECT_EQ(compatibility.at("CodecProfiles"), nlohmann::json::array());
  EXPECT_EQ(compatibility.at("TranscodingProfiles")[0].at("Container"), "ts");
  EXPECT_EQ(compatibility.at("TranscodingProfiles")[0].at("AudioCodec"), "aac");
  EXPECT_EQ(compatibility.at("TranscodingProfiles")[0].at("MaxAudioChannels"), "2");
}

TEST(VideoCastPolicy, AnAddressMustStayOnTheServerAndCarryOneAuthorisation) {
  struct Case {
    std::string server, address;
    std::expected<std::string, Error> expected;
  };
  const std::string jf = "http://media.lan:8096/jellyfin";
  const auto bad = std::unexpected(Error::invalidURL);
  const auto unauthorised = std::unexpected(Error::missingURLAuthorization);
  const std::vector<Case> cases{
      {jf, "/videos/x/master.m3u8?api_key=k&a=1", "http://media.lan:8096/jellyfin/videos/x/master.m3u8?api_key=k&a=1"},
      {jf, "/jellyfin/videos/x/master.m3u8?ApiKey=k", "http://media.lan:8096/jellyfin/videos/x/master.m3u8?ApiKey=k"},
      {jf, "videos/x/master.m3u8?api_key=k", "http://media.lan:8096/jellyfin/videos/x/master.m3u8?api_key=k"},
      {jf, "http://MEDIA.lan:8096/jellyfin/videos/x/master.M3U8?api_key=k",
       "http://MEDIA.lan:8096/jellyfin/videos/x/master.M3U8?api_key=k"},
      {"https://media.lan", "https://media.lan:443/videos/x/master.m3u8?api_key=k",
       "https://media.lan:443/videos/x/master.m3u8?api_key=k"},
      {jf, "http://other.lan:8096/videos/x/master.m3u8?api_key=k", bad},
      {jf, "https://media.lan:8096/videos/x/master.m3u8?api_key=k", bad},
      {jf, "http://media.lan:8097/videos/x/master.m3u8?api_key=k", bad},
      {jf, "/videos/x/stream.mp4?api_key=k", bad},
      {jf, "/videos/x/master.m3u8?api_key=k#top", bad},
      {jf, "/videos/x/master.m3u8?api_key=k a", bad},
      {jf, "/videos/x/master.m3u8?api_key=k\t", bad},
      {jf, "/videos/x/master.m3u8?api_key=k\n", bad},
      {jf, "http://user@media.lan:8096/videos/x/master.m3u8?api_key=k", bad},
      {jf, "", bad},
      {jf + "?a=1", "/videos/x/master.m3u8?api_key=k", bad},
      {"http://user@media.lan:8096", "/videos/x/master.m3u8?api_key=k", bad},
      {"ftp://media.lan", "/videos/x/master.m3u8?api_key=k", bad},
      {jf, "/videos/x/master.m3u8?api_key=%20%20", unauthorised},
      {jf, "/videos/x/master.m3u8?token=k", unauthorised},
      {jf, "/videos/x/master.m3u8?api_key=k&ApiKey=k", unauthorised},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server + " + " + c.address);
    EXPECT_EQ(shown(policy::url(c.address, c.server)), shown(c.expected));
  }
  EXPECT_EQ(errorDescription(Error::missingURLAuthorization), "The server did not authorize its video playback URL.");
}

}  // namespace
}  // namespace tamsel::player
