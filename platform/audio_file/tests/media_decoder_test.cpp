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
  const auto bytes = readFileBytes(path, file_limits::table).value();
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

double decibels(std::span<const float> samples) {
  double energy = 0;
  for (const float sample : samples) energy += double(sample) * sample;
  return 10 * std::log10(energy / static_cast<double>(samples.size()));
}

// A mono WAV file's bytes: `format` 1 (PCM) or 3 (IEEE float), `bits` a sample, at `rate`.
std::string wavOf(std::uint16_t format, std::uint16_t bits, std::uint32_t rate, const std::string& data) {
  std::string wav = "RIFF";
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) wav += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(36 + static_cast<std::uint32_t>(data.size()), 4);
  wav += "WAVEfmt ";
  put(16, 4), put(format, 2), put(1, 2), put(rate, 4), put(rate * bits / 8, 4), put(bits / 8, 2), put(bits, 2);
  wav += "data";
  put(static_cast<std::uint32_t>(data.size()), 4);
  return wav + data;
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
    const std::string wav = wavOf(1, 16, static_cast<std::uint32_t>(rate), std::string(2000, '\x10'));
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

// A float stream's NaN and infinities (as a damaged AMR-WB stream decodes too) reach no sink: they
// come as silence, and the samples around them as they were.
TEST(MediaDecoderTest, HandsOnNonFiniteSamplesAsSilence) {
  testing::TempFolder folder("media-decoder");
  std::vector<float> samples(1000, 0.25f);
  samples[400] = std::nanf("");
  samples[401] = INFINITY;
  samples[402] = -INFINITY;
  std::string data(samples.size() * 4, '\0');
  std::memcpy(data.data(), samples.data(), data.size());
  const auto path = folder.path() / "damaged.wav";
  ASSERT_TRUE(writeFileAtomically(path, wavOf(3, 32, 16000, data)));
  std::vector<float> handed;
  const auto decoded = decodeMono16k(path.string(), [&](std::span<const float> buffer) {
    handed.insert(handed.end(), buffer.begin(), buffer.end());
    return std::expected<void, std::string>{};
  });
  ASSERT_TRUE(decoded) << decoded.error().reason;
  ASSERT_EQ(handed.size(), samples.size());
  EXPECT_EQ(*decoded, static_cast<std::int64_t>(handed.size()));
  for (std::size_t i = 0; i < handed.size(); ++i) {
    ASSERT_TRUE(std::isfinite(handed[i])) << i;
    if (i < 300 || i > 500) {
      EXPECT_FLOAT_EQ(handed[i], 0.25f) << i;
    }
  }
  EXPECT_EQ(handed[401], 0.0f);
}

}  // namespace
}  // namespace tamsel::platform
