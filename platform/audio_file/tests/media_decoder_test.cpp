#include "platform/audio_file/media_decoder.h"

#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

std::vector<float> floatsOf(const std::filesystem::path& path) {
  const auto bytes = readFileBytes(path).value();
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

double decibels(std::span<const float> samples) {
  double energy = 0;
  for (const float sample : samples) energy += double(sample) * sample;
  return 10 * std::log10(energy / static_cast<double>(samples.size()));
}

// MPEG audio files joined end to end: the second part's frames have other channels and another rate
// than the first part's, which alone the stream's parameters describe. FFmpeg's own command decodes
// the same file for comparison.
TEST(MediaDecoderTest, FollowsFramesWhoseChannelsAndRateChangeMidStreamLikeFFmpeg) {
  struct Case {
    std::string first, second;  // sox's rate and channels of each part
  };
  const Case cases[] = {{"-r 44100 -c 2", "-r 22050 -c 1"}, {"-r 24000 -c 1", "-r 48000 -c 2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    testing::TempFolder folder("media-decoder");
    const auto file = [&](const std::string& name) { return (folder.path() / name).string(); };
    testing::runCommand("sox -n " + c.first + " -b 16 " + file("first.wav") + " synth 1 sine 440 gain -6");
    testing::runCommand("sox -n " + c.second + " -b 16 " + file("second.wav") + " synth 1 sine 1000 gain -12");
    for (const std::string part : {"first", "second"}) {
      testing::runCommand("ffmpeg -nostdin -loglevel error -i " + file(part + ".wav") + " -c:a mp2 " + file(part + ".mp2"));
    }
    testing::runCommand("cat " + file("first.mp2") + " " + file("second.mp2") + " > " + file("joined.mp2"));
    testing::runCommand("ffmpeg -nostdin -loglevel error -i " + file("joined.mp2") + " -ar 16000 -ac 1 -f f32le " +
                        file("reference.f32"));

    std::vector<float> ours;
    const auto decoded = decodeMono16k(file("joined.mp2"), [&](std::span<const float> samples) {
      ours.insert(ours.end(), samples.begin(), samples.end());
      return std::expected<void, std::string>{};
    });
    ASSERT_TRUE(decoded) << decoded.error().reason;
    EXPECT_EQ(*decoded, static_cast<std::int64_t>(ours.size()));
    // A second of each part at 16 kHz, give or take the encoder's delay and each part's last frame.
    const auto reference = floatsOf(file("reference.f32"));
    EXPECT_NEAR(double(ours.size()), double(reference.size()), 400.0);
    ASSERT_NEAR(double(ours.size()), 32000.0, 1600.0);
    // Each part keeps its tone's level (a stereo part mixed down as FFmpeg mixes it), as in FFmpeg's decode.
    for (const std::size_t from : {std::size_t{3000}, std::size_t{20000}}) {
      SCOPED_TRACE(from);
      EXPECT_NEAR(decibels(std::span(ours).subspan(from, 8000)), decibels(std::span(reference).subspan(from, 8000)), 1.0);
    }
  }
}

// A header's rate outside what any recording uses is refused before a sample is handed over: above
// 768 kHz the resampler's set-up takes seconds, below 1 kHz a few bytes claim hours of audio.
TEST(MediaDecoderTest, RefusesRatesNoRecordingUses) {
  for (const int rate : {1, 999, 768001}) {
    SCOPED_TRACE(rate);
    testing::TempFolder folder("media-decoder");
    const auto path = folder.path() / "rate.wav";
    // A 16-bit mono PCM WAV of 1,000 samples, its rate as given.
    const std::uint32_t data = 2000;
    std::string wav = "RIFF";
    const auto put = [&](std::uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) wav += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(36 + data, 4);
    wav += "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(static_cast<std::uint32_t>(rate), 4), put(static_cast<std::uint32_t>(rate) * 2, 4);
    put(2, 2), put(16, 2);
    wav += "data";
    put(data, 4);
    wav += std::string(data, '\x10');
    ASSERT_TRUE(writeFileAtomically(path, wav));
    std::int64_t handed = 0;
    const auto decoded = decodeMono16k(path.string(), [&](std::span<const float> samples) {
      handed += static_cast<std::int64_t>(samples.size());
      return std::expected<void, std::string>{};
    });
    ASSERT_FALSE(decoded) << *decoded << " samples";
    EXPECT_EQ(decoded.error().kind, MediaDecodeError::Kind::readerFailed);
    EXPECT_EQ(decoded.error().reason, "a sample rate of " + std::to_string(rate) + " Hz is not supported");
    EXPECT_EQ(handed, 0);
  }
}

}  // namespace
}  // namespace tamsel::platform
