#include <gtest/gtest.h>

#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "player/cast/fmp4_writer.h"
#include "player/cast/repackager_worker.h"
#include "player/cast/tests/local_media_fixtures.h"

namespace tamsel::player {
namespace {

using Failure = LocalAirPlayRepackagerFailure;
using Kind = Failure::Kind;
using Worker = RepackagerWorker;

Worker::Result<std::unique_ptr<Worker>> tryPrepare(const std::filesystem::path& file, std::optional<int> audio = std::nullopt) {
  auto source = FileByteSource::open(file);
  EXPECT_TRUE(source);
  return Worker::make(std::make_shared<FileByteSource>(std::move(*source)), audio,
                      std::make_shared<RepackagerCancellation>());
}

Failure failureOf(const Worker::Result<std::unique_ptr<Worker>>& prepared) {
  if (prepared) return Failure::of(Kind::failed);
  if (const auto* failure = std::get_if<Failure>(&prepared.error())) return *failure;
  ADD_FAILURE() << std::get<FFmpegError>(prepared.error()).description();
  return Failure::of(Kind::failed);
}

const std::string h264 = "-c:v libx264 -pix_fmt yuv420p -bf 0 -x264-params keyint=20:min-keyint=20:scenecut=0";

TEST(RepackagerWorker, PlansSegmentsOfSixSecondsOnKeyframes) {
  platform::testing::TempFolder folder("airplay-plan");
  const auto file = testing::h264WithAac(folder.path(), "title.mp4", 20, false);
  const auto worker = tryPrepare(file);
  ASSERT_TRUE(worker) << failureOf(worker).description();
  EXPECT_EQ((*worker)->segmentFileExtension(), "ts");
  EXPECT_FALSE((*worker)->mediaPlaylist());
  EXPECT_FALSE((*worker)->initializationSegment());
  // Keyframes every 2 s: starts at 0, 6, 12 and 18 s, the last one short.
  EXPECT_EQ((*worker)->playlist(),
            "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"
            "#EXTINF:6.000000000,\nsegment-0.ts\n#EXTINF:6.000000000,\nsegment-1.ts\n#EXTINF:6.000000000,\n"
            "segment-2.ts\n#EXTINF:2.000000000,\nsegment-3.ts\n#EXT-X-ENDLIST\n");
  const auto playlist = folder.path() / "index.m3u8";
  testing::writeBytes(playlist, {(*worker)->playlist().begin(), (*worker)->playlist().end()});
  platform::testing::runCommand(std::string(TAMSEL_PYTHON) + " -c \"import m3u8,sys; p=m3u8.load(sys.argv[1]); "
                                "assert [s.duration for s in p.segments]==[6,6,6,2] and p.is_endlist\" '" +
                                playlist.string() + "'");
  const auto& boundaries = (*worker)->boundaries();
  ASSERT_EQ(boundaries.size(), 4u);
  const AVRational tick = (*worker)->timeBase();
  for (std::size_t i = 0; i < boundaries.size(); ++i) {
    EXPECT_EQ(boundaries[i].pts * tick.num * 10 / tick.den, static_cast<std::int64_t>(i * 60)) << i;  // in 0.1 s
    EXPECT_EQ(boundaries[i].dts, boundaries[i].seekTimestamp);
  }

  // A requested audio index that is no audio stream.
  EXPECT_EQ(failureOf(tryPrepare(file, 0)), Failure::of(Kind::failed));
}

TEST(RepackagerWorker, WritesTheHevcMasterPlaylistAndCanonicalInit) {
  platform::testing::TempFolder folder("airplay-plan-hevc");
  const auto worker = tryPrepare(testing::hevcTwoEpochs(folder.path()));
  ASSERT_TRUE(worker) << failureOf(worker).description();
  EXPECT_EQ((*worker)->segmentFileExtension(), "m4s");
  ASSERT_TRUE((*worker)->initializationSegment());
  EXPECT_TRUE(LocalAirPlayMP4::validateInitialization(*(*worker)->initializationSegment()));
  const auto codecs = *LocalAirPlayMP4::hevcCodec(*(*worker)->initializationSegment());
  // A small title's bit rate is under 1 Mb/s: BANDWIDTH is twice the 1 Mb/s floor and the audio allowance.
  EXPECT_EQ((*worker)->playlist(), "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-STREAM-INF:BANDWIDTH=2256000,FRAME-RATE=10.000,"
                                   "CODECS=\"" + codecs + "\",RESOLUTION=128x72,VIDEO-RANGE=SDR\nmedia.m3u8\n");
  EXPECT_EQ(*(*worker)->mediaPlaylist(),
            "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"
            "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:6.000000000,\nsegment-0.m4s\n#EXTINF:2.000000000,\nsegment-1.m4s\n"
            "#EXT-X-ENDLIST\n");
}

TEST(RepackagerWorker, RefusesTitlesItCannotPlan) {
  platform::testing::TempFolder folder("airplay-plan-refused");
  const auto transport = testing::encodeVideo(folder.path(), "title.ts", h264, 4);
  EXPECT_EQ(failureOf(tryPrepare(transport)), Failure::of(Kind::unavailableIndex));
  const auto surround = testing::encodeVideo(folder.path(), "title.mp4", "-c:v libx264 -pix_fmt yuv444p", 1);
  EXPECT_EQ(failureOf(tryPrepare(surround)).kind, Kind::unsupportedProfile);
  // Matroska HEVC: only the first start is probed; the later ones take the index time.
  const auto matroska = testing::encodeVideo(
      folder.path(), "title.mkv",
      "-c:v libx265 -pix_fmt yuv420p -x265-params log-level=error:keyint=20:min-keyint=20:scenecut=0 "
      "-cluster_time_limit 1000",
      14);
  const auto worker = tryPrepare(matroska);
  ASSERT_TRUE(worker) << failureOf(worker).description();
  const auto& boundaries = (*worker)->boundaries();
  ASSERT_EQ(boundaries.size(), 3u);
  EXPECT_TRUE(boundaries[0].dts);
  EXPECT_EQ(boundaries[1].pts, 6000);
  EXPECT_FALSE(boundaries[1].dts);
}

}  // namespace
}  // namespace tamsel::player
