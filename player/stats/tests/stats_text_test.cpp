#include "player/stats/stats_text.h"

#include <clocale>
#include <cmath>

#include <gtest/gtest.h>

#include "player/stats/window_scale.h"

namespace tamsel::player {
namespace {

StatsSample fixedSample() {
  return StatsSample(std::chrono::system_clock::time_point{}, "nominal", false, SystemProbe::Identity{});
}

StreamInfo video(int width, int height, double aspect = 1.0) {
  StreamInfo info;
  info.index = 0;
  info.kind = StreamInfo::Kind::video;
  info.codec = "h264";
  info.width = width;
  info.height = height;
  info.sampleAspect = aspect;
  return info;
}

TEST(StatsText, Clock) {
  const std::vector<std::pair<double, std::string>> cases{
      {-3, "0:00"}, {NAN, "0:00"}, {5, "0:05"}, {59.9, "0:59"}, {75, "1:15"}, {3599.99, "59:59"},
      {3600, "1:00:00"}, {3725, "1:02:05"}, {INFINITY, "—"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(StatsText::clock(seconds), text) << seconds;
}

TEST(StatsText, FramesPerSecond) {
  const std::vector<std::pair<double, std::string>> cases{
      {25.0, "25"}, {24000.0 / 1001, "23.976"}, {59.9996, "60"}, {29.97, "29.970"}, {30.0004, "30"}};
  for (const auto& [rate, text] : cases) EXPECT_EQ(StatsText::fps(rate), text) << rate;
}

TEST(StatsText, NumbersIgnoreTheProcessLocale) {
  // A host may set a locale whose decimal mark is a comma; the texts keep their point.
  const char* chosen = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(StatsText::fps(29.97), "29.970");
  if (chosen != nullptr) std::setlocale(LC_NUMERIC, "C");
}

TEST(StatsText, Dimensions) {
  EXPECT_EQ(StatsText::dimensions(video(1920, 1080)), "1920×1080");
  EXPECT_EQ(StatsText::dimensions(video(720, 576, 16.0 / 15)), "720×576 → 768×576");
  EXPECT_EQ(StatsText::dimensions(video(720, 480, INFINITY)), "720×480");
}

TEST(StatsText, StreamLines) {
  StreamInfo audio;
  audio.kind = StreamInfo::Kind::audio;
  audio.codec = "aac";
  audio.channels = 2;
  audio.sampleRate = 48000;
  audio.language = "eng";
  audio.isDefault = true;
  EXPECT_EQ(StatsText::streamLine(audio), "aac · 2 ch · 48000 Hz · eng default");

  audio.details.channelLayout = "5.1(side)";
  audio.details.bitRate = 384000;
  audio.isDefault = false;
  audio.isCommentary = true;
  audio.title = "Director";
  EXPECT_EQ(StatsText::streamLine(audio), "aac · 5.1(side) · 48000 Hz · 384 kb/s · eng commentary “Director”");

  auto plain = video(1920, 1080);
  EXPECT_EQ(StatsText::streamLine(plain), "h264 · 1920×1080");

  auto hdr = video(3840, 2160);
  hdr.codec = "hevc";
  hdr.details.profile = "Main 10";
  hdr.details.level = 153;
  hdr.details.frameRate = 24000.0 / 1001;
  hdr.details.frameRateFraction = "24000/1001";
  hdr.details.pixelFormat = "yuv420p10le";
  hdr.details.bitDepth = 10;
  hdr.details.dynamicRange = "HDR10";
  hdr.details.colorPrimaries = "bt2020";
  hdr.details.colorTransfer = "smpte2084";
  EXPECT_EQ(StatsText::streamLine(hdr),
            "hevc Main 10 @ L153 · 3840×2160 · 23.976 fps (24000/1001) · yuv420p10le 10-bit · HDR10 / bt2020 / smpte2084");

  hdr.details.dolbyVision = DolbyVisionMetadata{DolbyVisionMetadata::Malformed{"short"}};
  const auto line = StatsText::streamLine(hdr);
  EXPECT_NE(line.find(hdr.details.dolbyVision->sourceDescription()), std::string::npos);
  EXPECT_TRUE(line.ends_with(std::string(DolbyVisionMetadata::renderingDiagnostic))) << line;
  EXPECT_EQ(line.find("HDR10"), std::string::npos);
}

// What the media rows say of a file as a viewer reads it: the container once, a size in the unit
// that shows it, an untagged language as "Unknown".
TEST(StatsText, ContainerSizeAndLanguageInAViewersWords) {
  StatsSample s;
  EXPECT_EQ(StatsText::containerName(s), std::nullopt);
  s.formatName = "mov,mp4,m4a,3gp,3g2,mj2";
  EXPECT_EQ(StatsText::containerName(s), "mov");
  s.formatLongName = "QuickTime / MOV";
  EXPECT_EQ(StatsText::containerName(s), "QuickTime / MOV");
  const std::pair<std::int64_t, const char*> sizes[] = {
      {0, "0 bytes"},          {1, "1 byte"},          {999, "999 bytes"},       {1000, "1 KB"},
      {812'345, "812 KB"},     {999'499, "999 KB"},    {999'500, "1.0 MB"},      {4'210'000, "4.2 MB"},
      {99'949'999, "99.9 MB"}, {99'950'000, "100 MB"}, {999'500'000, "1.00 GB"}, {2'500'000'000, "2.50 GB"},
  };
  for (const auto& [count, text] : sizes) EXPECT_EQ(StatsText::bytes(count), text) << count;

  StreamInfo audio;
  audio.kind = StreamInfo::Kind::audio;
  audio.codec = "aac";
  audio.channels = 2;
  audio.sampleRate = 48000;
  audio.isDefault = true;
  for (const char* tag : {"und", ""}) {
    audio.language = tag;
    EXPECT_EQ(StatsText::streamLine(audio), "aac · 2 ch · 48000 Hz · Unknown default") << tag;
  }
  audio.language.reset();
  EXPECT_EQ(StatsText::streamLine(audio), "aac · 2 ch · 48000 Hz · Unknown default");
  auto picture = video(1920, 1080);
  picture.language = "und";
  EXPECT_EQ(StatsText::streamLine(picture), "h264 · 1920×1080");
}

TEST(StatsText, IdentityLineAndVideoRate) {
  auto sample = fixedSample();
  EXPECT_EQ(StatsText::identityLine(sample), std::nullopt);
  sample.videoStream = 7;  // matches nothing
  sample.streams.push_back(video(1920, 1080));
  EXPECT_EQ(StatsText::identityLine(sample), std::nullopt);
  EXPECT_EQ(StatsText::videoFPS(sample), std::nullopt);

  sample.videoStream = 0;
  sample.streams[0].details.frameRate = 25;
  StreamInfo audio;
  audio.index = 1;
  audio.kind = StreamInfo::Kind::audio;
  audio.codec = "opus";
  audio.channels = 2;
  audio.language = "fra";
  sample.streams.push_back(audio);
  sample.audioStream = 1;
  sample.delivery = "local file";
  sample.videoPath = "software decode";
  EXPECT_EQ(StatsText::identityLine(sample), "local file · h264 · 1920×1080 · 25 · software decode · opus 2 ch fra");
  EXPECT_EQ(StatsText::videoFPS(sample), 25);
}

TEST(WindowScale, LinearAndUnclamped) {
  double width = 300;
  const WindowScale scale{10, 70, [&] { return width; }};
  EXPECT_DOUBLE_EQ(scale(40), 150);
  EXPECT_DOUBLE_EQ(scale(85), 375);
  EXPECT_DOUBLE_EQ(scale(10), 0);
  EXPECT_DOUBLE_EQ(scale(70), 300);
  EXPECT_LT(scale(4), 0);
  width = 600;  // read when applied
  EXPECT_DOUBLE_EQ(scale(40), 300);
  EXPECT_EQ((WindowScale{5, 5, [] { return 100.0; }})(7), 0);
}

}  // namespace
}  // namespace tamsel::player
