#include <gtest/gtest.h>

#include <cerrno>
#include <map>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/testing/temp_folder.h"
#include "player/cast/repackager_probe.h"
#include "player/cast/repackager_source.h"
#include "player/cast/tests/local_media_fixtures.h"
#include "player/playback/demuxer.h"

namespace tamsel::player {
namespace {

using Failure = LocalAirPlayRepackagerFailure;
using Kind = Failure::Kind;

struct Title {
  Title(const std::filesystem::path& file) {
    source = std::make_shared<RepackagerSource>(std::make_shared<FileByteSource>(std::move(*FileByteSource::open(file))),
                                                cancellation);
    auto opened = Demuxer::open(source, ByteReader::other);
    EXPECT_TRUE(opened);
    demuxer = std::move(*opened);
    video = *demuxer->bestStream(StreamInfo::Kind::video);
  }
  // The index's keyframe timestamps of the video stream.
  std::vector<std::int64_t> keyframes() const {
    std::vector<std::int64_t> times;
    AVStream* stream = demuxer->format()->streams[video];
    for (int i = 0; i < avformat_index_get_entries_count(stream); ++i) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
      if (entry->flags & AVINDEX_KEYFRAME) times.push_back(entry->timestamp);
    }
    return times;
  }
  RepackagerProbeRequest request(std::int64_t timestamp, bool mov, bool fragmented, bool capture = false) const {
    return {timestamp, video, mov, fragmented, demuxer->format()->streams[video]->time_base, 0, 1 << 30, capture};
  }
  std::shared_ptr<RepackagerCancellation> cancellation = std::make_shared<RepackagerCancellation>();
  std::shared_ptr<RepackagerSource> source;
  std::unique_ptr<Demuxer> demuxer;
  int video = -1;
};

Failure failureOf(const std::expected<RepackagerBoundary, RepackagerError>& probed) {
  if (probed) return Failure::of(Kind::failed);
  if (const auto* ffmpeg = std::get_if<FFmpegError>(&probed.error())) {
    ADD_FAILURE() << ffmpeg->description();
    return Failure::of(Kind::failed);
  }
  return std::get<Failure>(probed.error());
}

TEST(RepackagerProbe, FindsMp4KeyframesByDecodeTime) {
  platform::testing::TempFolder folder("airplay-probe");
  Title title(testing::encodeVideo(folder.path(), "bframes.mp4", "-c:v libx264 -pix_fmt yuv420p -g 20 -bf 3", 6));
  const auto keyframes = title.keyframes();
  ASSERT_EQ(keyframes.size(), 3u);
  const auto probed = repackagerProbe(title.request(keyframes[1], true, false, true), *title.demuxer, *title.cancellation);
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->seekTimestamp, keyframes[1]);
  EXPECT_EQ(probed->dts, keyframes[1]);
  EXPECT_GT(probed->pts, keyframes[1]);  // B-frames put presentation after decoding
  ASSERT_TRUE(probed->headers);
  EXPECT_FALSE(probed->headers->empty());

  // Outside the presentation window, or not on the index: no boundary.
  auto narrow = title.request(keyframes[1], true, false);
  narrow.latest = probed->pts - 1;
  EXPECT_EQ(failureOf(repackagerProbe(narrow, *title.demuxer, *title.cancellation)), Failure::of(Kind::unavailableIndex));
  EXPECT_EQ(failureOf(repackagerProbe(title.request(keyframes[1] + 1, true, false), *title.demuxer, *title.cancellation)),
            Failure::of(Kind::unavailableIndex));

  title.cancellation->stop();
  EXPECT_EQ(failureOf(repackagerProbe(title.request(keyframes[2], true, false), *title.demuxer, *title.cancellation)),
            Failure::of(Kind::cancelled));
}

// Matroska keeps presentation times only: after a seek a keyframe's decode time comes from the first
// later packet that has one, less the durations between.
TEST(RepackagerProbe, DerivesTheDecodeTimeOfMatroskaKeyframes) {
  platform::testing::TempFolder folder("airplay-probe-mkv");
  Title title(testing::encodeVideo(folder.path(), "bframes.mkv",
                                   "-c:v libx265 -x265-params log-level=error:keyint=20:min-keyint=20:scenecut=0:bframes=3 "
                                   "-cluster_time_limit 1000",
                                   6));
  // Read from the start, FFmpeg itself assigns the later keyframe its decode time: the reference.
  std::map<std::int64_t, std::int64_t> sequential;
  AVPacket* packet = av_packet_alloc();
  while (*title.demuxer->read(packet)) {
    if (packet->stream_index == title.video && (packet->flags & AV_PKT_FLAG_KEY) && packet->dts != AV_NOPTS_VALUE) {
      sequential[packet->pts] = packet->dts;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  ASSERT_TRUE(sequential.contains(2000));
  const std::vector<std::int64_t> keyframes{0, 2000};  // milliseconds; the cues are read on the first seek
  for (const std::int64_t keyframe : keyframes) {
    const auto probed = repackagerProbe(title.request(keyframe, false, true), *title.demuxer, *title.cancellation);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->pts, keyframe);
    // The first has none even then: the first timed packet (0) less the two frames before it.
    EXPECT_EQ(probed->dts, keyframe == 0 ? -200 : sequential[keyframe]);
  }
  // MPEG-TS output needs no decode time.
  const auto plain = repackagerProbe(title.request(keyframes[1], false, false), *title.demuxer, *title.cancellation);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->dts);
  // A window too short for the packets before the first timed one.
  auto narrow = title.request(keyframes[1], false, true);
  narrow.earliest = keyframes[1];
  narrow.latest = keyframes[1] + 150;
  EXPECT_EQ(failureOf(repackagerProbe(narrow, *title.demuxer, *title.cancellation)), Failure::of(Kind::unavailableIndex));
}

TEST(RepackagerSource, RefusesReadsOverItsBudgetAndAfterAStop) {
  auto cancellation = std::make_shared<RepackagerCancellation>();
  RepackagerSource source(std::make_shared<DataByteSource>("title", std::vector<std::byte>(1000)), cancellation);
  EXPECT_EQ(source.remaining(), RepackagerSource::preparationBudget);
  std::vector<std::byte> buffer(600);
  EXPECT_EQ(source.read(0, buffer), 600u);
  source.setRemaining(700);
  EXPECT_EQ(source.read(600, buffer), 400u);  // the end of the title: only what came back counts
  EXPECT_EQ(source.remaining(), 300);
  const auto over = source.read(0, buffer);  // refused whole, though 300 bytes would fit
  ASSERT_FALSE(over);
  EXPECT_EQ(repackagerFailure(over.error()), Failure::of(Kind::resourceLimit));
  EXPECT_EQ(source.refusal(), Failure::of(Kind::resourceLimit));
  cancellation->stop();
  const auto stopped = source.read(0, std::span(buffer).first(10));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(repackagerFailure(stopped.error()), Failure::of(Kind::cancelled));
  EXPECT_FALSE(repackagerFailure(ByteSourceError{EFBIG, "movie.mkv"}));  // another source's error
}

}  // namespace
}  // namespace tamsel::player
