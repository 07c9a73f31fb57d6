// The demuxer over local files and memory: the packets ffprobe sees, seeks, container facts, the
// source's own failures winning over FFmpeg's codes, timestamps at the edges of 64 bits, and the
// probing caps on a hostile header.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>

#include "platform/testing/child_process.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "player/playback/demuxer.h"
#include "player/playback/tests/fixture_media.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tamsel::player {
namespace {

using testing::ffprobe;
using testing::fileSource;
using testing::fixtureMedia;
using testing::makePacket;


std::vector<std::byte> fileBytes(const std::string& name) {
  std::ifstream in(fixtureMedia(name), std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::byte> bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

std::unique_ptr<Demuxer> open(std::shared_ptr<ByteSource> source) {
  auto demuxer = Demuxer::open(std::move(source), ByteReader::playback);
  EXPECT_TRUE(demuxer) << description(demuxer.error());
  return demuxer ? std::move(*demuxer) : nullptr;
}

// Stream index → pts of every packet, in read order (AV_NOPTS_VALUE kept).
using Timeline = std::map<int, std::vector<std::int64_t>>;

Timeline readAll(Demuxer& demuxer) {
  Timeline timeline;
  auto packet = makePacket();
  while (true) {
    const auto read = demuxer.read(packet.get());
    EXPECT_TRUE(read) << description(read.error());
    if (!read || !*read) break;
    timeline[packet->stream_index].push_back(packet->pts);
    av_packet_unref(packet.get());
  }
  return timeline;
}

Timeline probedPackets(const std::string& file) {
  Timeline timeline;
  const auto probed = ffprobe(file, {"-show_entries", "packet=stream_index,pts"});
  for (const auto& packet : probed["packets"]) {
    timeline[packet["stream_index"].get<int>()].push_back(packet.contains("pts") ? packet["pts"].get<std::int64_t>()
                                                                                 : AV_NOPTS_VALUE);
  }
  return timeline;
}

class DemuxerPackets : public ::testing::TestWithParam<const char*> {};

TEST_P(DemuxerPackets, AreFFprobesFromFileAndMemory) {
  const std::string name = GetParam();
  const auto expected = probedPackets(fixtureMedia(name).string());
  ASSERT_FALSE(expected.empty());
  auto fromFile = open(fileSource(name));
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(readAll(*fromFile), expected);
  auto fromMemory = open(std::make_shared<DataByteSource>(name, fileBytes(name)));
  ASSERT_TRUE(fromMemory);
  EXPECT_EQ(readAll(*fromMemory), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DemuxerPackets, ::testing::Values("movie.mkv", "movie.mp4"));

TEST(Demuxer, ContainerFactsAndChapters) {
  const auto file = fixtureMedia("movie.mkv").string();
  const auto probed = ffprobe(file, {"-show_format"})["format"];
  auto demuxer = open(fileSource("movie.mkv"));
  ASSERT_TRUE(demuxer);
  EXPECT_EQ(demuxer->formatName(), probed["format_name"].get<std::string>());
  EXPECT_EQ(demuxer->formatLongName(), probed["format_long_name"].get<std::string>());
  EXPECT_EQ(demuxer->startTime(), 9'977'000);
  EXPECT_NEAR(*demuxer->duration(), std::stod(probed["duration"].get<std::string>()), 1e-6);
  ASSERT_EQ(demuxer->chapters().size(), 2u);
  EXPECT_NEAR(demuxer->chapters()[0].start, 11.0 - 9.977, 1e-9);
  EXPECT_EQ(demuxer->chapters()[0].title, "Opening");
  EXPECT_NEAR(demuxer->chapters()[1].start, 12.0 - 9.977, 1e-9);
  EXPECT_EQ(demuxer->chapters()[1].title, std::nullopt);  // an empty title is none
  EXPECT_EQ(demuxer->bestStream(StreamInfo::Kind::video), 0);
  EXPECT_EQ(demuxer->bestStream(StreamInfo::Kind::subtitle), 4);

  // Times are relative to the container start and come back as the same timestamps.
  auto packet = makePacket();
  ASSERT_TRUE(demuxer->read(packet.get()).value());
  const int stream = packet->stream_index;
  const auto seconds = demuxer->seconds(packet->pts, stream);
  ASSERT_TRUE(seconds);
  EXPECT_NEAR(*seconds, packet->pts * av_q2d(demuxer->format()->streams[stream]->time_base) - 9.977, 1e-9);
  EXPECT_EQ(demuxer->timestamp(*seconds, stream), packet->pts);
}

TEST(Demuxer, OnlyKeepsTheChosenStreams) {
  auto demuxer = open(fileSource("movie.mkv"));
  ASSERT_TRUE(demuxer);
  demuxer->only({1});
  const auto timeline = readAll(*demuxer);
  ASSERT_EQ(timeline.size(), 1u);
  EXPECT_EQ(timeline.begin()->first, 1);
  auto none = open(fileSource("movie.mkv"));
  none->only({});
  EXPECT_TRUE(readAll(*none).empty());
}

// An MPEG program stream declares no streams: the demuxer adds one when its first packet comes. Here
// a second audio stream comes only in the middle, past what the open reads: its packets are not the
// title's, and the listed stream's packets are all there (ffprobe, too, lists one stream and shows
// only its packets).
TEST(Demuxer, PacketsOfAStreamThatAppearsAfterTheOpenAreDropped) {
  platform::testing::TempFolder folder("late-stream");
  const auto file = [&](const std::string& name) { return (folder.path() / name).string(); };
  platform::testing::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=8 -c:a mp2 -f mpeg " +
                                file("one.mpg"));
  platform::testing::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=1 -f lavfi -i "
                                "sine=frequency=1000:duration=1 -map 0 -map 1 -c:a mp2 -f mpeg " + file("two.mpg"));
  platform::testing::runCommand("cat " + file("one.mpg") + " " + file("two.mpg") + " " + file("one.mpg") + " > " +
                                file("late.mpg"));
  ASSERT_EQ(ffprobe(file("late.mpg"), {"-show_entries", "stream=index"})["streams"].size(), 1u);
  ASSERT_EQ(ffprobe(file("two.mpg"), {"-show_entries", "stream=index"})["streams"].size(), 2u);
  const auto probed = probedPackets(file("late.mpg"));

  auto source = FileByteSource::open(file("late.mpg"));
  ASSERT_TRUE(source);
  auto demuxer = open(std::make_shared<FileByteSource>(std::move(*source)));
  ASSERT_TRUE(demuxer);
  ASSERT_EQ(demuxer->streams().size(), 1u);
  const auto timeline = readAll(*demuxer);
  EXPECT_EQ(timeline.size(), 1u);
  EXPECT_EQ(timeline, probed);
}

TEST(Demuxer, SeekLandsOnAKeyFrameAtOrBeforeTheTarget) {
  auto demuxer = open(fileSource("movie.mkv"));
  ASSERT_TRUE(demuxer);
  demuxer->only({0});
  auto packet = makePacket();
  // The video starts 23 ms after the container (its audio starts first): a seek before that lands
  // on the first frame.
  for (const double target : {2.5, 1.0, 3.2, 0.0}) {
    ASSERT_TRUE(demuxer->seek(target)) << target;
    ASSERT_TRUE(demuxer->read(packet.get()).value());
    EXPECT_EQ(packet->stream_index, 0);
    EXPECT_TRUE(packet->flags & AV_PKT_FLAG_KEY);
    const double at = *demuxer->seconds(packet->pts, 0);
    EXPECT_LE(at, std::max(target, 0.023) + 1e-9) << target;
    EXPECT_GT(at, target - 1.0 - 1e-9) << target;  // key frames every second
    av_packet_unref(packet.get());
  }
}

TEST(Demuxer, TimestampsAtTheEdgesAreNoneNeverUndefined) {
  auto demuxer = open(fileSource("movie.mkv"));
  ASSERT_TRUE(demuxer);
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  constexpr auto least = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(demuxer->seconds(AV_NOPTS_VALUE, 0), std::nullopt);
  EXPECT_EQ(demuxer->seconds(0, 6), std::nullopt);
  EXPECT_EQ(demuxer->seconds(0, -1), std::nullopt);
  EXPECT_TRUE(demuxer->seconds(most, 0));
  EXPECT_TRUE(demuxer->seconds(least + 1, 0));
  for (const double seconds : {1e300, -1e300, std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_EQ(demuxer->timestamp(seconds, 0), std::nullopt) << seconds;
  EXPECT_EQ(demuxer->timestamp(1.0, 99), std::nullopt);
  const auto far = demuxer->seek(1e300);
  ASSERT_FALSE(far);
  EXPECT_EQ(description(far.error()), "av_seek_frame movie.mkv 1e+300 s: Invalid argument (-22)");
  const auto outside = demuxer->seek(1.0, 99);
  ASSERT_FALSE(outside);
  EXPECT_EQ(std::get<FFmpegError>(outside.error()).call, "av_seek_frame movie.mkv 1.0 s");
  EXPECT_TRUE(demuxer->seek(0.0));
}

TEST(SecondsText, ShortestRoundTrip) {
  EXPECT_EQ(secondsText(12.5), "12.5");
  EXPECT_EQ(secondsText(0.0), "0.0");
  EXPECT_EQ(secondsText(0.1), "0.1");
  EXPECT_EQ(secondsText(-3), "-3.0");
}

// A source over a file's bytes that fails every read at or past `failFrom` (or, with a size
// hidden, reports none).
class FlakySource final : public ByteSource {
 public:
  FlakySource(std::vector<std::byte> bytes, std::int64_t failFrom, bool sized = true)
      : data_("flaky.mkv", std::move(bytes)), failFrom_(failFrom), sized_(sized) {}
  std::string name() const override { return "flaky.mkv"; }
  std::optional<std::int64_t> size() const override { return sized_ ? data_.size() : std::nullopt; }
  std::expected<std::size_t, ByteSourceError> read(std::int64_t offset, std::span<std::byte> into) override {
    const auto end = std::min(offset + static_cast<std::int64_t>(into.size()), *data_.size());
    if (end > failFrom_.load() || (failFrom_.load() == 0))
      return std::unexpected(ByteSourceError{ECONNRESET, "flaky.mkv", "connection reset"});
    return data_.read(offset, into);
  }
  void failFrom(std::int64_t offset) { failFrom_ = offset; }

 private:
  DataByteSource data_;
  std::atomic<std::int64_t> failFrom_;
  bool sized_;
};

TEST(Demuxer, TheSourcesOwnFailureWinsOverFFmpegsCode) {
  const ByteSourceError reset{ECONNRESET, "flaky.mkv", "connection reset"};
  // While probing.
  auto probing = Demuxer::open(std::make_shared<FlakySource>(fileBytes("movie.mkv"), 0), ByteReader::playback);
  ASSERT_FALSE(probing);
  EXPECT_EQ(probing.error(), MediaFailure{reset});
  // While reading: the failure, never the end of the title; a seek clears it.
  auto bytes = fileBytes("movie.mkv");
  const auto size = static_cast<std::int64_t>(bytes.size());
  auto flaky = std::make_shared<FlakySource>(std::move(bytes), size + 1);
  auto demuxer = open(flaky);
  ASSERT_TRUE(demuxer);
  flaky->failFrom(size / 2);
  auto packet = makePacket();
  std::expected<bool, MediaFailure> read = true;
  while (read && *read) {
    read = demuxer->read(packet.get());
    av_packet_unref(packet.get());
  }
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), MediaFailure{reset});
  flaky->failFrom(size + 1);
  ASSERT_TRUE(demuxer->seek(0.0));
  EXPECT_TRUE(demuxer->read(packet.get()).value());
}

TEST(Demuxer, EmptyUnsizedAndTruncatedSources) {
  auto empty = Demuxer::open(std::make_shared<DataByteSource>("empty", std::vector<std::byte>{}), ByteReader::other);
  ASSERT_FALSE(empty);
  const auto& failure = std::get<FFmpegError>(empty.error());
  EXPECT_EQ(failure.call, "avformat_open_input empty");
  EXPECT_LT(failure.code, 0);

  auto unsized = open(std::make_shared<FlakySource>(fileBytes("movie.mkv"), 1LL << 40, false));
  ASSERT_TRUE(unsized);
  EXPECT_FALSE(readAll(*unsized).empty());

  // A cut file reads what it holds, then ends or fails with FFmpeg's code, never a crash.
  auto truncated = open(fileSource("truncated.mkv"));
  ASSERT_TRUE(truncated);
  auto packet = makePacket();
  int packets = 0;
  while (true) {
    const auto read = truncated->read(packet.get());
    if (!read) {
      EXPECT_TRUE(std::holds_alternative<FFmpegError>(read.error()));
      break;
    }
    if (!*read) break;
    ++packets;
    av_packet_unref(packet.get());
  }
  EXPECT_GT(packets, 0);
}

TEST(Demuxer, APlaylistInAPlainSourceOpensNothingItNames) {
  // Were it probed as HLS and opened by FFmpeg itself, the named file would be read: nested opens
  // of plain sources are refused.
  const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:14\n#EXTINF:14,\nfile://" +
                               fixtureMedia("movie.mkv").string() + "\n#EXT-X-ENDLIST\n";
  std::vector<std::byte> bytes(playlist.size());
  std::memcpy(bytes.data(), playlist.data(), playlist.size());
  auto demuxer = Demuxer::open(std::make_shared<DataByteSource>("list.m3u8", std::move(bytes)), ByteReader::other);
  if (demuxer) {
    EXPECT_TRUE(readAll(**demuxer).empty());
  } else {
    EXPECT_TRUE(std::holds_alternative<FFmpegError>(demuxer.error()));
  }
}

// A QOI image of the given size: its 14-byte header and end marker, no pixels (the decoder fills
// the picture from runs of nothing).
std::vector<std::byte> qoiHeader(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes{'q', 'o', 'i', 'f'};
  for (const std::uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  bytes.insert(bytes.end(), {4, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  std::vector<std::byte> out(bytes.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

TEST(Demuxer, ProbingDecodesNoPictureBeyondTheCap) {
  platform::testing::TempFolder folder("hostile-header");
  struct Case {
    std::uint32_t width, height;
    bool decoded;
  };
  // 14,200 × 14,200: 806 MB of pixels that FFmpeg's unlimited probing allocates and fills.
  for (const Case& c : {Case{14200, 14200, false}, Case{8193, 4320, false}, Case{4320, 8193, false},
                        Case{1920, 1080, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    auto bytes = qoiHeader(c.width, c.height);
    if (platform::testing::hasProgram("ffprobe") && c.width == 14200) {
      const auto file = folder.path() / "hostile.qoi";
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
      // The fixture is what it claims: ffprobe, without our caps, decodes the whole picture.
      EXPECT_EQ(ffprobe(file.string(), {"-show_entries", "stream=width"})["streams"][0]["width"], c.width);
    }
    auto demuxer = Demuxer::open(std::make_shared<DataByteSource>("image.qoi", std::move(bytes)), ByteReader::other);
    ASSERT_TRUE(demuxer) << description(demuxer.error());
    ASSERT_EQ((*demuxer)->streams().size(), 1u);
    EXPECT_EQ((*demuxer)->streams()[0].width, c.decoded ? static_cast<int>(c.width) : 0);
  }
}

}  // namespace
}  // namespace tamsel::player
