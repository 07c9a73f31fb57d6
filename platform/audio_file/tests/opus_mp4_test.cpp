#include "platform/audio_file/opus_mp4.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/audio_file/audio_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

std::string ffprobe(const std::filesystem::path& path, const std::string& entries) {
  const std::string command = "ffprobe -v error -of default=noprint_wrappers=1 " + entries + " " + path.string();
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out;
}

TEST(OpusMP4Test, FFprobeSeesOneSecondOfMonoOpusInMP4AndFFmpegDecodesIt) {
  testing::TempFolder folder("opus-mp4");
  const auto path = folder.path() / "take.mp4";
  std::vector<float> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(2 * std::numbers::pi_v<float> * 440 * i / 16000.0f);
  auto written = writeOpusMP4(path, samples);
  ASSERT_TRUE(written) << written.error().description();

  const auto stream = ffprobe(path, "-show_entries stream=codec_name,channels");
  EXPECT_NE(stream.find("codec_name=opus"), std::string::npos) << stream;
  EXPECT_NE(stream.find("channels=1"), std::string::npos) << stream;
  const auto format = ffprobe(path, "-show_entries format=format_name,duration");
  EXPECT_NE(format.find("mp4"), std::string::npos) << format;
  const auto at = format.find("duration=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::stod(format.substr(at + 9)), 1.0, 0.03);  // Opus pads up to one 20 ms frame plus pre-skip

  // A lossy codec at 32 kbit/s keeps a steady tone's level: the decoded RMS is within 1 dB of 0.5/sqrt(2).
  const auto decoded = folder.path() / "decoded.wav";
  testing::runCommand("ffmpeg -v error -i " + path.string() + " -ar 16000 -c:a pcm_f32le " + decoded.string());
  auto back = AudioFile::readAll(decoded);
  ASSERT_TRUE(back);
  double energy = 0;
  for (std::size_t i = 2000; i < 14000; ++i) energy += double(back->samples[i]) * back->samples[i];
  EXPECT_NEAR(10 * std::log10(energy / 12000 / 0.125), 0.0, 1.0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);  // no temporary left
}

TEST(OpusMP4Test, AnOpenDescriptorGetsTheWholeFileAndKeepsItsMode) {
  testing::TempFolder folder("opus-mp4");
  const auto path = folder.path() / "private.mp4";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  auto written = writeOpusMP4(fd, path, std::vector<float>(8000, 0.25f));
  ::close(fd);
  ASSERT_TRUE(written) << written.error().description();
  const auto stream = ffprobe(path, "-show_entries stream=codec_name,channels");
  EXPECT_NE(stream.find("codec_name=opus"), std::string::npos) << stream;
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);  // nothing beside it
}

TEST(OpusMP4Test, ARateOpusDoesNotTakeFailsAndLeavesNothing) {
  testing::TempFolder folder("opus-mp4");
  auto written = writeOpusMP4(folder.path() / "take.mp4", std::vector<float>(441, 0.1f), {.sampleRate = 44100});
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().description().find("encode Opus"), std::string::npos) << written.error().description();
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace tamsel::platform
