// The ranged HTTP byte source against the media server stand-in: the file's bytes across block
// edges, the packets of the title, the probe's and the blocks' faults with their outcomes (retries
// driven on a manual clock), memory eviction and refetch, and a reopened source served from disk.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "platform/async/task.h"
#include "platform/testing/temp_folder.h"
#include "player/playback/demuxer.h"
#include "player/playback/http_byte_source.h"
#include "player/playback/tests/fixture_media.h"
#include "player/testing/media_server_stand_in.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tamsel::player {
namespace {

using player::testing::Fault;
using player::testing::MediaServerStandIn;
namespace fixture = player::testing::fixture;
using namespace std::chrono_literals;

const HTTPByteSource::Headers kRangeHeaders = {
    {"Authorization", R"(MediaBrowser Client="tests", Device="d", DeviceId="dev1", Version="1", Token="range-token")"}};

class HttpByteSourceTest : public ::testing::Test {
 protected:
  HttpByteSourceTest() {
    server.addToken("range-token", fixture::userId);
    std::ifstream in(server.mediaFolder() / "title.mp4", std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), {});
  }
  ~HttpByteSourceTest() override { disk.waitForWrites(); }

  std::string url() const { return server.url("/Videos/" + std::string(fixture::film) + "/stream?static=true"); }
  HTTPByteSource::Setup setup(int readAhead = 4, std::int64_t cacheBytes = 64 << 20, bool withDisk = false) {
    return {.url = url(), .headers = kRangeHeaders, .cacheBytes = cacheBytes, .readAhead = readAhead, .client = &client,
            .clock = &clock, .disk = withDisk ? &disk : nullptr};
  }
  std::shared_ptr<HTTPByteSource> open(HTTPByteSource::Setup with) {
    auto source = HTTPByteSource::openBlocking(std::move(with));
    EXPECT_TRUE(source) << description(source.error());
    return source ? std::move(*source) : nullptr;
  }
  // A read on its own thread while this one moves the manual clock: 20 ms every 2 ms of real time
  // (the retries' delays pass at once, a transfer on loopback gets 6 s of real time before its 60 s
  // idle time-out), and past that time-out once for every request the stand-in holds back.
  std::expected<std::size_t, ByteSourceError> readDriven(HTTPByteSource& source, std::int64_t offset, std::size_t count,
                                                         std::vector<std::byte>& into, bool stalls = false) {
    into.resize(count);
    std::atomic<bool> done = false;
    std::expected<std::size_t, ByteSourceError> result = 0;
    std::thread reader([&] {
      result = source.read(offset, into, ByteReader::thumbnails);
      done = true;
    });
    std::size_t timedOut = 0;
    while (!done) {
      if (stalls) {
        std::size_t held = 0;
        for (const auto& request : server.requests()) held += request.fault == "delay";
        for (; timedOut < held; ++timedOut) clock.advance(61s);
      }
      clock.advance(20ms);
      std::this_thread::sleep_for(2ms);
    }
    reader.join();
    return result;
  }
  std::vector<player::testing::RecordedRequest> streamRequests() const {
    std::vector<player::testing::RecordedRequest> found;
    for (auto& request : server.requests())
      if (request.path.ends_with("/stream")) found.push_back(request);
    return found;
  }

  platform::testing::TempFolder folder{"player-http-source"};
  MediaServerStandIn server{{.folder = folder.path()}};
  platform::ManualClock clock;
  platform::HttpClient client{clock};
  BlockDiskCache disk{folder.path() / "blocks", BlockDiskCache::kDefaultBudget};
  std::vector<char> file;
};

TEST_F(HttpByteSourceTest, ReadsTheFileAcrossBlockEdges) {
  auto source = open(setup());
  ASSERT_TRUE(source);
  ASSERT_EQ(source->size(), static_cast<std::int64_t>(file.size()));
  ASSERT_TRUE(source->strongETag());
  const auto size = static_cast<std::int64_t>(file.size());
  std::mt19937 random(130);
  struct Range {
    std::int64_t offset;
    std::size_t count;
  };
  std::vector<Range> ranges = {{1048570, 10}, {0, 1}, {size - 10, 65536}, {1048575, 2}};
  for (int i = 0; i < 40; ++i)
    ranges.push_back({std::uniform_int_distribution<std::int64_t>(0, size - 1)(random),
                      std::uniform_int_distribution<std::size_t>(1, 300000)(random)});
  std::vector<std::byte> into;
  for (const Range& range : ranges) {
    into.assign(range.count, std::byte{0});
    const auto got = source->read(range.offset, into, ByteReader::playback);
    ASSERT_TRUE(got) << got.error().description();
    const auto expected = std::min<std::int64_t>(static_cast<std::int64_t>(range.count), size - range.offset);
    ASSERT_EQ(*got, static_cast<std::size_t>(expected)) << range.offset;
    EXPECT_EQ(std::memcmp(into.data(), file.data() + range.offset, *got), 0) << range.offset;
    EXPECT_LE(source->cacheStats().inFlight, HTTPByteSource::maxInFlight);
  }
  const auto before = server.requests().size();
  EXPECT_EQ(source->read(size, into).value(), 0u);
  EXPECT_EQ(server.requests().size(), before);  // nothing sent for a read at the end
  const auto stats = source->cacheStats();
  EXPECT_EQ(stats.distinctBlocks, 2);
  EXPECT_EQ(stats.total.refetchedBlocks, 0);
  EXPECT_EQ(stats.readers.at(ByteReader::playback).fetchedBytes, size);
  // Every block request names its exact range and carries the header and the probe's ETag.
  for (const auto& request : streamRequests()) {
    EXPECT_EQ(request.header("Authorization"), kRangeHeaders.at("Authorization"));
    const auto range = request.header("Range");
    if (range == "bytes=0-0") continue;
    EXPECT_TRUE(range == "bytes=0-1048575" || range == "bytes=1048576-" + std::to_string(size - 1)) << *range;
    EXPECT_EQ(request.header("If-Match"), source->strongETag());
  }
  const auto history = source->throughput();
  ASSERT_EQ(history.size(), 60u);
  std::int64_t received = 0;
  for (const auto& second : history) received += second.total();
  EXPECT_EQ(received, size);
  EXPECT_EQ(source->connectionInfo().remoteAddress, "127.0.0.1");
  EXPECT_EQ(source->connectionInfo().networkProtocol, "http/1.1");
}

TEST_F(HttpByteSourceTest, TheServersTitleDemuxesAsTheFileDoes) {
  auto source = open(setup());
  ASSERT_TRUE(source);
  auto remote = Demuxer::open(source, ByteReader::playback);
  ASSERT_TRUE(remote) << description(remote.error());
  auto local = FileByteSource::open(server.mediaFolder() / "title.mp4");
  auto reference = Demuxer::open(std::make_shared<FileByteSource>(std::move(*local)), ByteReader::playback);
  ASSERT_TRUE(reference);
  auto a = player::testing::makePacket();
  auto b = player::testing::makePacket();
  int packets = 0;
  while (true) {
    const auto got = (*remote)->read(a.get());
    const auto expected = (*reference)->read(b.get());
    ASSERT_TRUE(got && expected);
    ASSERT_EQ(*got, *expected);
    if (!*got) break;
    ASSERT_EQ(a->stream_index, b->stream_index);
    ASSERT_EQ(a->pts, b->pts);
    ASSERT_EQ(a->size, b->size);
    ++packets;
    av_packet_unref(a.get());
    av_packet_unref(b.get());
  }
  EXPECT_GT(packets, 300);
  EXPECT_GT(source->cacheStats().readers.at(ByteReader::playback).hits, 0);
}

TEST_F(HttpByteSourceTest, ProbeAnswersWithoutRangesAreRefused) {
  struct Case {
    Fault fault;
    int status;
  };
  const Case cases[] = {
      {Fault::fullInsteadOfRange("/Videos/*/stream"), 200},
      {Fault::statusAnswer("/Videos/*/stream", 206, "x"), 206},
      {Fault::statusAnswer("/Videos/*/stream", 206, "x", {{"Content-Range", "bytes 0-0/*"}}), 206},
      {Fault::statusAnswer("/Videos/*/stream", 206, "x", {{"Content-Range", "bytes  0-0/9"}}), 206},
      {Fault::statusAnswer("/Videos/*/stream", 206, "x", {{"Content-Range", "bytes 0-0/9"}, {"Content-Encoding", "gzip"}}), 206},
      {Fault::statusAnswer("/Videos/*/stream", 404), 404},
  };
  for (const Case& c : cases) {
    server.setFault(Fault(c.fault).once());
    const auto source = HTTPByteSource::openBlocking(setup());
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), (HTTPSourceFailure{HTTPSourceError::noRanges(url(), c.status)}));
  }
  server.setFault(Fault::statusAnswer("/Videos/*/stream", 206, "x", {{"Content-Range", "BYTES 0-0/9"}}).once());
  const auto capitals = HTTPByteSource::openBlocking(setup());
  ASSERT_TRUE(capitals);
  EXPECT_EQ((*capitals)->size(), 9);
}

TEST_F(HttpByteSourceTest, BlockFaultsGiveTheirOutcomes) {
  struct Case {
    Fault fault;
    std::string description;
    int requests;
    bool otherBlockReads = true;  // false once the file itself changed: every block is refused
  };
  const std::string shown = server.url("/Videos/" + std::string(fixture::film) + "/stream");
  const Case cases[] = {
      {Fault::fullInsteadOfRange("/Videos/*/stream").once(), "block 0 of " + shown + ": status 200, 0 bytes", 1},
      {Fault::changedETag("/Videos/*/stream").once(), "block 0 of " + shown + ": status 412, 0 bytes", 1, false},
      {Fault::cut("/Videos/*/stream", 1000), "networkConnectionLost", 3},
      {Fault::delay("/Videos/*/stream", 30), "timedOut", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    auto source = open(setup(0, 1 << 20));
    ASSERT_TRUE(source);
    server.setFault(c.fault);
    std::vector<std::byte> into;
    const auto failed = readDriven(*source, 0, 100, into, c.fault.kind == "delay");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().description().find(c.description), std::string::npos) << failed.error().description();
    EXPECT_EQ(source->cacheStats().total.requests, c.requests);
    server.clearFaults();
    // The failed block fails again at once; the other block still reads unless the file changed.
    const auto requests = server.requests().size();
    EXPECT_FALSE(source->read(10, into, ByteReader::thumbnails));
    EXPECT_EQ(server.requests().size(), requests);
    const auto other = readDriven(*source, HTTPByteSource::blockSize, 100, into);
    ASSERT_EQ(other.has_value(), c.otherBlockReads);
    if (other) {
      EXPECT_EQ(std::memcmp(into.data(), file.data() + HTTPByteSource::blockSize, 100), 0);
    }
  }
}

TEST_F(HttpByteSourceTest, ALostConnectionIsRetried) {
  auto source = open(setup(0, 1 << 20));
  ASSERT_TRUE(source);
  server.setFault(Fault::cut("/Videos/*/stream", 1000).once());
  std::vector<std::byte> into;
  const auto read = readDriven(*source, 5, 100, into);
  ASSERT_TRUE(read) << read.error().description();
  EXPECT_EQ(std::memcmp(into.data(), file.data() + 5, 100), 0);
  EXPECT_EQ(source->cacheStats().total.requests, 2);
}

TEST_F(HttpByteSourceTest, EvictedBlocksAreFetchedAgain) {
  auto source = open(setup(0, 1 << 20));  // room for one block
  ASSERT_TRUE(source);
  ASSERT_EQ(source->maxBlocks(), 1);
  std::vector<std::byte> into(16);
  for (const std::int64_t offset : {std::int64_t{0}, HTTPByteSource::blockSize, std::int64_t{0}})
    ASSERT_TRUE(source->read(offset, into, ByteReader::thumbnails));
  const auto stats = source->cacheStats();
  EXPECT_EQ(stats.total.refetchedBlocks, 1);
  EXPECT_EQ(stats.total.refetchedBytes, HTTPByteSource::blockSize);
  EXPECT_EQ(stats.distinctBlocks, 2);
  EXPECT_EQ(stats.cachedBlocks, 1);
  EXPECT_NE(stats.line().find("3 requests, 2.4 MiB fetched, 0 hits / 3 misses"), std::string::npos) << stats.line();
}

TEST_F(HttpByteSourceTest, AReopenedSourceReadsItsBlocksFromDisk) {
  auto first = open(setup(4, 64 << 20, true));
  ASSERT_TRUE(first);
  std::vector<std::byte> into(file.size());
  ASSERT_EQ(first->read(0, into).value(), file.size());
  disk.waitForWrites();
  server.clearRequests();
  auto reopened = platform::async::spawn(platform::async::Executor::pool(), first->reopen()).wait();
  ASSERT_TRUE(reopened) << description(reopened.error());
  EXPECT_EQ((*reopened)->diskKey(), first->diskKey());
  std::vector<std::byte> again(file.size());
  ASSERT_EQ((*reopened)->read(0, again, ByteReader::captions).value(), file.size());
  EXPECT_EQ(std::memcmp(again.data(), file.data(), file.size()), 0);
  const auto requests = streamRequests();
  ASSERT_EQ(requests.size(), 1u);  // the probe only
  EXPECT_EQ(requests[0].header("Range"), "bytes=0-0");
  EXPECT_EQ((*reopened)->cacheStats().total.diskBlocks, 2);
  EXPECT_EQ((*reopened)->cacheStats().total.requests, 0);
}

TEST(HttpByteSourceHeaders, ContentRangeAndStrongETag) {
  using Range = HTTPByteSource::ContentRange;
  EXPECT_EQ(HTTPByteSource::contentRange("bytes 0-0/9"), (Range{0, 0, 9}));
  EXPECT_EQ(HTTPByteSource::contentRange("Bytes 2097152-2621439/2621440"), (Range{2097152, 2621439, 2621440}));
  for (const char* bad : {"bytes 0-0/*", "bytes  0-0/9", "bytes 0-/9", "bytes -1-0/9", "bytes 5-4/9", "bytes 0-9/9",
                          "bytes +0-0/9", "bytes 0-0/99999999999999999999", "items 0-0/9", "bytes 0-0-0/9"})
    EXPECT_EQ(HTTPByteSource::contentRange(std::string_view(bad)), std::nullopt) << bad;
  EXPECT_EQ(HTTPByteSource::contentRange(std::nullopt), std::nullopt);
  EXPECT_EQ(HTTPByteSource::strongETag("\"abc\""), "\"abc\"");
  EXPECT_EQ(HTTPByteSource::strongETag("\"\""), "\"\"");
  for (const char* weak : {"W/\"abc\"", "\"a c\"", "\"", "abc", "\"a\"b\""})
    EXPECT_EQ(HTTPByteSource::strongETag(std::string_view(weak)), std::nullopt) << weak;
}

}  // namespace
}  // namespace tamsel::player
