#include "link/jobs/path_audio.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::link {
namespace {

namespace fs = std::filesystem;
using Kind = PathAudioError::Kind;
using ::testing::HasSubstr;

std::vector<float> floats(const fs::path& path) {
  const auto bytes = platform::readFileBytes(path, platform::file_limits::table).value();
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

class PathAudioTest : public ::testing::Test {
 protected:
  platform::testing::TempFolder temp{"pathaudio"};
  fs::path destination = temp.path() / "audio.f32";
  fs::path partial = temp.path() / "audio.f32.partial";
  std::string file(const std::string& name) { return (temp.path() / name).string(); }
  void write(const std::string& name, const std::string& text) { std::ofstream(file(name), std::ios::binary) << text; }
  // The decode, bounded so that a blocked read fails the test instead of hanging it.
  std::expected<std::int64_t, PathAudioError> decode(const std::string& path) {
    auto running = std::async(std::launch::async, [&] { return PathAudio::decode(path, destination); });
    if (running.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "decode of " << path << " blocked";
      std::abort();  // the blocked thread cannot be joined
    }
    return running.get();
  }
};

TEST_F(PathAudioTest, ChecksThePathWithTheUsersTexts) {
  auto relative = PathAudio::check("relative/take.wav");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().kind, Kind::notAbsolute);
  EXPECT_EQ(relative.error().description(), "relative/take.wav is not an absolute path");
  auto missing = PathAudio::check("/tmp/none.m4a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().description(), "Tamsel cannot read /tmp/none.m4a: no such file, or not readable by Tamsel");
  write("take.wav", "x");
  EXPECT_TRUE(PathAudio::check(file("take.wav")));
  EXPECT_EQ(decode("relative/take.wav").error().kind, Kind::notAbsolute);
}

TEST_F(PathAudioTest, DecodesStereo44kTo16kMonoLikeFFmpeg) {
  platform::testing::runCommand("sox -n -r 44100 -c 2 -b 16 " + file("talk.wav") +
                                " synth 10 sine 440 sine 1000 gain -6");
  platform::testing::runCommand("ffmpeg -nostdin -loglevel error -i " + file("talk.wav") + " -ar 16000 -ac 1 -f f32le " +
                                file("reference.f32"));
  write("audio.f32", "older");
  auto samples = decode(file("talk.wav"));
  ASSERT_TRUE(samples) << samples.error().description();
  EXPECT_EQ(*samples, 160000);
  EXPECT_EQ(fs::file_size(destination), 640000u);
  EXPECT_FALSE(fs::exists(partial));
  const auto ours = floats(destination);
  const auto reference = floats(file("reference.f32"));
  ASSERT_NEAR(static_cast<double>(reference.size()), 160000.0, 32.0);
  double difference = 0;
  const std::size_t n = std::min(ours.size(), reference.size());
  for (std::size_t i = 0; i < n; ++i) difference = std::max(difference, static_cast<double>(std::abs(ours[i] - reference[i])));
  EXPECT_LT(difference, 1e-3);

  // Read back in pieces, from the middle and past the end.
  auto piece = PathAudio::read(destination, 80000, 16000).value();
  ASSERT_EQ(piece.size(), 16000u);
  EXPECT_EQ(piece.front(), ours[80000]);
  EXPECT_EQ(piece.back(), ours[95999]);
  EXPECT_EQ(PathAudio::read(destination, 159990, 16000).value().size(), 10u);
  EXPECT_TRUE(PathAudio::read(destination, 160000, 16000).value().empty());
  EXPECT_TRUE(PathAudio::read(destination, 1 << 30, 16000).value().empty());
  EXPECT_FALSE(PathAudio::read(temp.path() / "none.f32", 0, 1));
}

TEST_F(PathAudioTest, ReadIgnoresAPartialTrailingSample) {
  const float values[] = {0.5f, -0.25f};
  std::string bytes(reinterpret_cast<const char*>(values), sizeof values);
  write("odd.f32", bytes + "ab");
  EXPECT_THAT(PathAudio::read(file("odd.f32"), 0, 10).value(), ::testing::ElementsAre(0.5f, -0.25f));
  EXPECT_THAT(PathAudio::read(file("odd.f32"), 1, 1).value(), ::testing::ElementsAre(-0.25f));
}

TEST_F(PathAudioTest, AVideoWithoutAudioHasNoAudioTrack) {
  platform::testing::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=duration=1:size=64x64:rate=5 "
                                "-c:v mpeg4 " + file("silent.mp4"));
  auto result = decode(file("silent.mp4"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::noAudio);
  EXPECT_EQ(result.error().description(), file("silent.mp4") + " has no audio track");
  EXPECT_FALSE(fs::exists(partial));
}

TEST_F(PathAudioTest, AFailedDecodeLeavesTheOlderDestination) {
  write("audio.f32", "older audio");
  write("audio.f32.partial", "a killed decode's leftover");
  std::string noise(5000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) % 251);
  write("broken.wav", noise);
  auto result = decode(file("broken.wav"));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().description(), ::testing::StartsWith("Tamsel cannot read " + file("broken.wav") + ": "));
  EXPECT_EQ(platform::readFileText(destination, platform::file_limits::table).value(), "older audio");
  EXPECT_FALSE(fs::exists(partial));
}

TEST_F(PathAudioTest, RefusesInputsThatNameOtherFiles) {
  platform::testing::runCommand("sox -n -r 16000 -c 1 " + file("other.wav") + " synth 1 sine 300");
  write("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nother.wav\n#EXT-X-ENDLIST\n");
  write("list.ffconcat", "ffconcat version 1.0\nfile other.wav\n");
  ASSERT_EQ(::mkfifo(file("pipe.wav").c_str(), 0600), 0);
  struct Case {
    std::string name;
    Kind kind;
    std::string reason;
  };
  for (const Case& c : {Case{"list.m3u8", Kind::readerFailed, "the hls format reads other files"},
                        Case{"list.ffconcat", Kind::readerFailed, "the concat format reads other files"},
                        Case{"pipe.wav", Kind::unreadable, "not a regular file"}}) {
    auto result = decode(file(c.name));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
    EXPECT_EQ(result.error().reason, c.reason) << c.name;
    EXPECT_FALSE(fs::exists(destination)) << c.name;
    EXPECT_FALSE(fs::exists(partial)) << c.name;
  }
}

// A 16-bit mono WAV whose header claims `rate`, with four samples.
std::string wavClaiming(std::uint32_t rate) {
  std::string bytes = "RIFF";
  const auto put32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i)); };
  const auto put16 = [&](std::uint16_t v) { bytes += static_cast<char>(v), bytes += static_cast<char>(v >> 8); };
  put32(44), bytes += "WAVEfmt ", put32(16), put16(1), put16(1), put32(rate), put32(rate * 2), put16(2), put16(16);
  bytes += "data", put32(8), bytes += std::string("\x00\x00\xff\x7f\x00\x80\x64\x00", 8);
  return bytes;
}

TEST_F(PathAudioTest, RefusesSampleRatesNoRecordingHas) {
  for (const std::uint32_t rate : {768001u, 369114752u}) {
    write("fast.wav", wavClaiming(rate));
    auto result = decode(file("fast.wav"));
    ASSERT_FALSE(result) << rate;
    EXPECT_EQ(result.error().kind, Kind::readerFailed);
    EXPECT_EQ(result.error().reason, "a sample rate of " + std::to_string(rate) + " Hz is not supported");
  }
  write("fast.wav", wavClaiming(768000));
  EXPECT_EQ(decode(file("fast.wav")).value(), 0);  // four samples at 768 kHz round to none at 16 kHz
}

}  // namespace
}  // namespace tamsel::link
