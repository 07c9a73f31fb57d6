// HLS from the media server stand-in: every playlist and segment through our own fetches, with the
// caller's Authorization header on the playlist's origin only; file: URLs, other schemes, error
// statuses and bodies past the cap refused.
#include <gtest/gtest.h>

#include <map>

#include "platform/testing/temp_folder.h"
#include "player/playback/playlist_source.h"
#include "player/playback/tests/fixture_media.h"
#include "player/testing/media_server_stand_in.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tamsel::player {
namespace {

using player::testing::Fault;
using player::testing::MediaServerStandIn;
using player::testing::RecordedRequest;
namespace fixture = player::testing::fixture;

constexpr std::string_view kToken = "hls-token";
const PlaylistSource::Headers kHlsHeaders = {
    {"Authorization", R"(MediaBrowser Client="tests", Device="d", DeviceId="dev1", Version="1", Token="hls-token")"}};

std::map<int, std::vector<std::int64_t>> readStreams(Demuxer& demuxer) {
  std::map<int, std::vector<std::int64_t>> timeline;
  auto packet = player::testing::makePacket();
  while (true) {
    const auto read = demuxer.read(packet.get());
    if (!read || !*read) break;
    timeline[packet->stream_index].push_back(packet->pts);
    av_packet_unref(packet.get());
  }
  return timeline;
}

std::size_t packetCount(const std::map<int, std::vector<std::int64_t>>& timeline) {
  std::size_t count = 0;
  for (const auto& [stream, times] : timeline) count += times.size();
  return count;
}

class Hls : public ::testing::Test {
 protected:
  Hls() { server.addToken(kToken, fixture::userId); }
  std::string master() const { return server.url("/Videos/" + std::string(fixture::film) + "/master.m3u8"); }
  std::unique_ptr<Demuxer> open() {
    auto opener = PlaylistSource::http(master(), kHlsHeaders, client);
    EXPECT_TRUE(opener) << opener.error().description();
    if (!opener) return nullptr;
    auto demuxer = Demuxer::open(std::move(*opener), ByteReader::playback);
    EXPECT_TRUE(demuxer) << description(demuxer.error());
    return demuxer ? std::move(*demuxer) : nullptr;
  }

  platform::testing::TempFolder folder{"player-hls"};
  MediaServerStandIn server{{.folder = folder.path()}};
  platform::HttpClient client{platform::Clock::monotonic()};
};

TEST_F(Hls, EverySegmentComesThroughOurFetchesWithTheHeader) {
  auto demuxer = open();
  ASSERT_TRUE(demuxer);
  EXPECT_EQ(demuxer->formatName(), "hls");
  const auto local = (server.mediaFolder() / "hls-ts" / "master.m3u8").string();
  std::map<int, std::vector<std::int64_t>> expected;
  const auto probed = player::testing::ffprobe(local, {"-show_entries", "packet=stream_index,pts"});
  for (const auto& packet : probed["packets"])
    expected[packet["stream_index"].get<int>()].push_back(packet["pts"].get<std::int64_t>());
  EXPECT_EQ(readStreams(*demuxer), expected);

  std::vector<std::string> paths;
  for (const RecordedRequest& request : server.requests()) {
    paths.push_back(request.path.substr(request.path.rfind('/') + 1));
    EXPECT_EQ(request.header("Authorization"), kHlsHeaders[0].second) << request.path;
  }
  const std::vector<std::string> segments = {"master.m3u8", "main.m3u8", "seg0.ts", "seg1.ts",
                                             "seg2.ts",     "seg3.ts",   "seg4.ts", "seg5.ts"};
  EXPECT_EQ(paths, segments);
}

TEST_F(Hls, AnotherOriginGetsNoHeader) {
  platform::testing::TempFolder otherFolder{"player-hls-other"};
  MediaServerStandIn other({.folder = otherFolder.path()});
  server.setFault(Fault::foreignSegmentUrl("/Videos/*/main.m3u8", other.baseUrl()).once());
  auto demuxer = open();
  ASSERT_TRUE(demuxer);
  readStreams(*demuxer);
  const auto foreign = other.requests();
  ASSERT_EQ(foreign.size(), 1u);
  EXPECT_TRUE(foreign[0].path.ends_with("/seg0.ts"));
  EXPECT_EQ(foreign[0].header("Authorization"), std::nullopt);
  for (const RecordedRequest& request : server.requests()) EXPECT_TRUE(request.header("Authorization"));
}

TEST_F(Hls, FileUrlsAndFailedSegmentsAreSkippedNotRead) {
  auto whole = open();
  ASSERT_TRUE(whole);
  const auto all = packetCount(readStreams(*whole));
  server.clearRequests();
  server.setFault(Fault::fileUrl("/Videos/*/main.m3u8").once());
  server.setFault(Fault::statusAnswer("/Videos/*/seg3.ts", 404).once());
  auto faulty = open();
  ASSERT_TRUE(faulty);
  const auto some = packetCount(readStreams(*faulty));
  EXPECT_GT(some, 0u);
  EXPECT_LT(some, all);
  for (const RecordedRequest& request : server.requests()) EXPECT_FALSE(request.path.ends_with("seg0.ts"));
}

TEST_F(Hls, FetchRefusals) {
  struct Case {
    std::string url;
    std::uint64_t cap;
    std::string description;
  };
  const std::string missing = server.url("/Videos/" + std::string(fixture::film) + "/seg99.ts");
  const Case cases[] = {
      {"file:///etc/hostname", PlaylistSource::kMaxBodyBytes, "hostname: file:///etc/hostname: not an http(s) URL"},
      {"ftp://127.0.0.1/x.ts", PlaylistSource::kMaxBodyBytes, "x.ts: ftp://127.0.0.1/x.ts: not an http(s) URL"},
      {missing, PlaylistSource::kMaxBodyBytes, "seg99.ts: " + missing + ": status 404"},
      {master() + "?api_key=secret", 100, "master.m3u8: " + master() + ": body over 100 bytes"},
  };
  for (const Case& c : cases) {
    const auto fetched = PlaylistSource::fetch(c.url, kHlsHeaders, client, c.cap);
    ASSERT_FALSE(fetched) << c.url;
    EXPECT_EQ(fetched.error().description(), c.description);
  }
  const auto body = PlaylistSource::fetch(master(), kHlsHeaders, client);
  ASSERT_TRUE(body) << body.error().description();
  EXPECT_EQ((*body)->name(), "master.m3u8");
  EXPECT_GT(*(*body)->size(), 0);
}

}  // namespace
}  // namespace tamsel::player
