// The decoded video output against ffprobe's frames and ffmpeg's own conversion (ours in bands), its
// seek target and key-frame wait, the passthrough decline, and the HDR description records.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "player/playback/banded_scaler.h"
#include "player/playback/decoded_video.h"
#include "player/playback/demuxer.h"
#include "player/playback/hdr_description.h"
#include "player/playback/passthrough_video.h"
#include "player/playback/tests/fixture_media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mastering_display_metadata.h>
}

namespace tamsel::player {
namespace {

using testing::fixtureMedia;
using testing::makePacket;
using testing::openTitle;

struct DecodedFrames {
  std::vector<VideoFrame> frames;
  std::shared_ptr<PictureGeometry> geometry = std::make_shared<PictureGeometry>();
  std::string path;
  double start = 0;
};

// Every packet of `stream` through a decoded output, then drain; `before(output, index)` runs before
// the stream's index-th packet.
DecodedFrames decodeFrames(std::string_view title, int stream, const std::function<void(DecodedVideo&, int)>& before = {}) {
  DecodedFrames run;
  auto demuxer = openTitle(title);
  run.start = static_cast<double>(demuxer->startTime()) / 1e6;
  auto parameters = demuxer->parameters(stream);
  EXPECT_TRUE(parameters);
  EXPECT_EQ(makePassthroughVideo(**parameters), nullptr);  // no renderer here decodes compressed video
  auto output = DecodedVideo::make(*parameters, run.geometry);
  EXPECT_TRUE(output);
  run.path = (*output)->path();
  auto keep = [&run](std::vector<Sample> samples) {
    for (Sample& sample : samples) {
      EXPECT_FALSE(sample.hidden);
      run.frames.push_back(std::get<VideoFrame>(std::move(sample.ready)));
    }
  };
  auto packet = makePacket();
  int index = 0;
  while (true) {
    auto read = demuxer->read(packet.get());
    EXPECT_TRUE(read);
    if (!read || !*read) break;
    if (packet->stream_index == stream) {
      if (before) before(**output, index);
      ++index;
      auto samples = (*output)->sampleBuffers(packet.get());
      EXPECT_TRUE(samples) << (samples ? "" : description(samples.error()));
      if (samples) keep(std::move(*samples));
    }
    av_packet_unref(packet.get());
  }
  auto last = (*output)->drain();
  EXPECT_TRUE(last);
  if (last) keep(std::move(*last));
  return run;
}

std::vector<double> probedTimes(std::string_view title, int stream) {
  const auto probed = testing::ffprobe(fixtureMedia(title).string(),
                                       {"-select_streams", std::to_string(stream), "-show_entries",
                                        "frame=best_effort_timestamp_time"});
  std::vector<double> times;
  for (const auto& frame : probed["frames"]) times.push_back(std::stod(frame["best_effort_timestamp_time"].get<std::string>()));
  return times;
}

TEST(DecodedVideo, FramesAndTimesAsFFprobeSeesThemInTheRenderersLayout) {
  struct Case {
    const char* title;
    int stream;
    const char* path;
    const char* type;
    PictureSize shown;
  };
  const Case cases[] = {
      {"movie.mkv", 0, "decoded h264", "x420", {427, 180}},  // High 10, sample aspect 4:3
      {"movie.mp4", 0, "decoded hevc", "x420", {320, 240}},  // Main 10
      {"pictures.mkv", 1, "decoded h264", "420v", {160, 90}},
      {"pictures.mkv", 0, "decoded h264", "BGRA", {960, 576}},  // 4:2:2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " stream " + std::to_string(c.stream));
    const DecodedFrames run = decodeFrames(c.title, c.stream);
    EXPECT_EQ(run.path, c.path);
    const std::vector<double> expected = probedTimes(c.title, c.stream);
    ASSERT_EQ(run.frames.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(run.frames[i].pts);
      EXPECT_NEAR(run.frames[i].pts->seconds() + run.start, expected[i], 1e-6) << i;
      EXPECT_STREQ(pixelFormatType(run.frames[i].pixels->format), c.type);
    }
    const auto shown = run.geometry->current();
    ASSERT_TRUE(shown);
    EXPECT_NEAR(shown->width, c.shown.width, 0.5);
    EXPECT_EQ(shown->height, c.shown.height);
  }
}

// Whole-picture conversions by ffmpeg's command line against ours, which repacks 4:2:0 pictures in bands
// at once (BandedScaler::bandsFor: two to four here, by the cores): 90 rows of 8 bits (bands of an odd
// number of chroma rows), 240 rows of 10 bits.
TEST(DecodedVideo, FourTwoZeroIsRepackedAsFFmpegRepacksIt) {
  struct Case {
    const char* title;
    const char* map;
    int stream;
    const char* format;
    int rowBytes, rows;
  };
  for (const Case& c : {Case{"pictures.mkv", "0:1", 1, "nv12", 160, 90}, Case{"movie.mp4", "0:0", 0, "p010le", 640, 240}}) {
    SCOPED_TRACE(c.title);
    const DecodedFrames run = decodeFrames(c.title, c.stream);
    platform::testing::TempFolder folder("video-output");
    const auto out = folder.path() / "picture.raw";
    const auto made = platform::testing::runFFmpeg(
        {"-i", fixtureMedia(c.title).string(), "-map", c.map, "-pix_fmt", c.format, "-f", "rawvideo", out.string()});
    ASSERT_EQ(made.status, 0) << made.output;
    std::ifstream in(out, std::ios::binary);
    const std::vector<std::uint8_t> reference((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> ours;
    ASSERT_GE(run.frames.size(), 10u);
    for (const VideoFrame& frame : run.frames) {
      const PixelBuffer& pixels = *frame.pixels;
      EXPECT_EQ(pixels.bytesPerRow[0], c.rowBytes);
      EXPECT_EQ(pixels.planeOffset[1], std::size_t(c.rowBytes) * std::size_t(c.rows));
      ours.insert(ours.end(), pixels.bytes.begin(), pixels.bytes.end());
    }
    EXPECT_EQ(ours.size(), reference.size());
    EXPECT_TRUE(ours == reference);
  }
  EXPECT_EQ(decodeFrames("pictures.mkv", 1).frames.front().pixels->yCbCrMatrix, std::nullopt);  // no colour stated
  EXPECT_GE(BandedScaler::bandsFor(90), std::min(2u, std::thread::hardware_concurrency()));
}

// The frames of a movie.mkv run reset before its 5th packet that came after the reset. The frames given
// before it are as many as FFmpeg's decoding threads had finished (none where many threads hold
// frames back, some on two cores), each of the first five.
std::vector<VideoFrame> framesAfterTheReset(const DecodedFrames& run) {
  std::vector<VideoFrame> after;
  for (const VideoFrame& frame : run.frames) {
    if (frame.pts->seconds() < 0.023 + 5 * 0.04 - 1e-9)
      EXPECT_TRUE(after.empty()) << "a frame of the first five after the reset";
    else
      after.push_back(frame);
  }
  return after;
}

TEST(DecodedVideo, TheSeekTargetAndTheWaitForAKeyFrameAndATargetPastTheEnd) {
  // movie.mkv's video: 100 frames from 0.023 s, 40 ms apart, a key frame every 25.
  const MediaTime target{2'203'000, 1'000'000};  // between frames 54 and 55
  const DecodedFrames sought = decodeFrames("movie.mkv", 0, [&](DecodedVideo& output, int index) {
    if (index == 5) {
      ASSERT_TRUE(output.reset(target));
    }
  });
  // Packets 5 to 24 wait for the key frame at 25; the frames before the target are decoded, not given.
  const std::vector<VideoFrame> afterSeek = framesAfterTheReset(sought);
  ASSERT_EQ(afterSeek.size(), 100u - 55);
  EXPECT_NEAR(afterSeek.front().pts->seconds(), 0.023 + 55 * 0.04, 1e-9);
  for (const VideoFrame& frame : afterSeek) EXPECT_GE(*frame.pts, target);
  const DecodedFrames waited = decodeFrames("movie.mkv", 0, [](DecodedVideo& output, int index) {
    if (index == 5) {
      ASSERT_TRUE(output.reset(std::nullopt));
    }
  });
  const std::vector<VideoFrame> afterWait = framesAfterTheReset(waited);
  ASSERT_EQ(afterWait.size(), 75u);
  EXPECT_NEAR(afterWait.front().pts->seconds(), 0.023 + 25 * 0.04, 1e-9);
  EXPECT_EQ(afterWait.front().duration, (MediaTime{40, 1000}));
  // A target past the last picture (a seek to the title's end): the last picture, once, at the drain.
  const DecodedFrames atTheEnd = decodeFrames("movie.mkv", 0, [](DecodedVideo& output, int index) {
    if (index == 5) {
      ASSERT_TRUE(output.reset(MediaTime{4'100'000, 1'000'000}));
    }
  });
  const std::vector<VideoFrame> afterEnd = framesAfterTheReset(atTheEnd);
  ASSERT_EQ(afterEnd.size(), 1u);
  EXPECT_NEAR(afterEnd.front().pts->seconds(), 0.023 + 99 * 0.04, 1e-9);
}

TEST(HdrDescription, ScaledRationals) {
  struct Case {
    AVRational r;
    double scale;
    double maximum;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {{1, 200}, 10000, 429496.7295, 50},         // 0.005 cd/m²
      {{1000, 1}, 10000, 429496.7295, 10000000},  // 1000 cd/m²
      {{1, 4}, 2, 1, 1},                          // half away from zero
      {{-1, 2}, 10000, 1, std::nullopt},
      {{1, 0}, 10000, 1, std::nullopt},
      {{3, 2}, 50000, 1, std::nullopt},  // past the maximum
      {{429497, 1}, 10000, 429496.7295, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hdrScaledRational(c.r.num, c.r.den, c.scale, c.maximum), c.expected) << c.r.num << "/" << c.r.den;
}

TEST(HdrDescription, ContentLightAndMasteringDisplayRecords) {
  AVContentLightMetadata light{1000, 400};
  EXPECT_EQ(contentLightLevelInfo(light), (std::array<std::uint8_t, 4>{0x03, 0xE8, 0x01, 0x90}));
  light.MaxFALL = 65536;
  EXPECT_EQ(contentLightLevelInfo(light), std::nullopt);

  AVMasteringDisplayMetadata display{};
  // BT.2020 primaries (red, green, blue as FFmpeg keeps them), D65.
  display.display_primaries[0][0] = {708, 1000};
  display.display_primaries[0][1] = {292, 1000};
  display.display_primaries[1][0] = {170, 1000};
  display.display_primaries[1][1] = {797, 1000};
  display.display_primaries[2][0] = {131, 1000};
  display.display_primaries[2][1] = {46, 1000};
  display.white_point[0] = {3127, 10000};
  display.white_point[1] = {3290, 10000};
  display.min_luminance = {1, 200};
  display.max_luminance = {1000, 1};
  display.has_primaries = 1;
  display.has_luminance = 1;
  // green 8500 39850, blue 6550 2300, red 35400 14600, white 15635 16450, then 10,000,000 and 50.
  const std::array<std::uint8_t, 24> expected = {0x21, 0x34, 0x9B, 0xAA, 0x19, 0x96, 0x08, 0xFC, 0x8A, 0x48, 0x39, 0x08,
                                                 0x3D, 0x13, 0x40, 0x42, 0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x00, 0x32};
  EXPECT_EQ(masteringDisplayColorVolume(display), expected);
  auto inverted = display;
  inverted.min_luminance = {2000, 1};
  EXPECT_EQ(masteringDisplayColorVolume(inverted), std::nullopt);
  auto noLuminance = display;
  noLuminance.has_luminance = 0;
  EXPECT_EQ(masteringDisplayColorVolume(noLuminance), std::nullopt);
  auto badWhite = display;
  badWhite.white_point[0] = {3, 2};
  EXPECT_EQ(masteringDisplayColorVolume(badWhite), std::nullopt);
}

}  // namespace
}  // namespace tamsel::player
