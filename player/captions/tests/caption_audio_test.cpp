// CaptionAudio against ffmpeg's own 16 kHz mono reading of the same track (made by
// make_fixtures.sh with `ffmpeg -ac 1 -ar 16000 -f f32le`): from the start, after a seek with its
// preroll, backwards, across a hole in the timestamps, and with its decoded window bounded.
#include "platform/testing/build_paths.h"
#include "player/captions/caption_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tamsel::player {
namespace {

std::filesystem::path fixture(const std::string& name) {
  const std::filesystem::path folder = platform::testing::buildPath(TAMSEL_CAPTIONS_FIXTURES);
  if (!std::filesystem::exists(folder / "made")) {
    const std::string command = std::string("/bin/sh '") + platform::testing::sourcePath(TAMSEL_CAPTIONS_FIXTURE_SCRIPT) + "' '" + folder.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  return folder / name;
}

std::shared_ptr<ByteSource> fileSource(const std::string& name) {
  auto source = FileByteSource::open(fixture(name));
  EXPECT_TRUE(source.has_value());
  return std::make_shared<FileByteSource>(std::move(*source));
}

std::vector<float> reference(const std::string& name) {
  std::ifstream in(fixture(name), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

std::shared_ptr<CaptionAudio> openAudio(const std::string& name) {
  auto audio = CaptionAudio::open(fileSource(name), std::nullopt, 0.5);
  EXPECT_TRUE(audio.has_value()) << description(audio.error());
  return *audio;
}

// The largest difference between the read samples and the reference over [lo, lo + size).
float worst(const std::vector<float>& got, const std::vector<float>& want, std::int64_t lo) {
  float most = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto at = static_cast<std::size_t>(lo) + i;
    const float expected = at < want.size() ? want[at] : 0.0f;
    most = std::max(most, std::abs(got[i] - expected));
  }
  return most;
}

// ffmpeg and CaptionAudio run the same libswresample with the same defaults; after a seek the
// resampler restarts, and the 0.5 s preroll lets its filter settle long before the requested
// start, so the two agree to float rounding. 1e-4 is far below a one-sample shift of the sweeps
// (about 0.3 of their amplitude at these frequencies).
constexpr float kTolerance = 1e-4f;

TEST(CaptionAudio, ReadsLikeFfmpegAcrossSeeksAndTheWindowBound) {
  const auto want = reference("sweep.f32");
  const auto audio = openAudio("sweep.mkv");
  EXPECT_EQ(audio->count(), 100 * 16000);
  EXPECT_EQ(audio->preroll(), 8000);
  EXPECT_EQ(audio->info().codec, "flac");

  struct Step {
    const char* what;
    double from, to;
  };
  const Step steps[] = {
      {"from the start", 0, 3},
      {"forward within the window", 3, 10},
      {"a jump of 20 s ahead decodes on", 30, 32},
      {"a jump of 40 s ahead seeks", 72.25, 74},
      {"backwards seeks", 12.5, 14},
      {"the last samples", 99, 100},
  };
  for (const Step& step : steps) {
    const auto lo = static_cast<std::int64_t>(step.from * 16000);
    const auto hi = static_cast<std::int64_t>(step.to * 16000);
    const auto got = audio->read(lo, hi);
    ASSERT_TRUE(got.has_value()) << step.what << ": " << description(got.error());
    ASSERT_EQ(got->size(), static_cast<std::size_t>(hi - lo)) << step.what;
    EXPECT_LT(worst(*got, want, lo), kTolerance) << step.what;
  }
  // After a seek to 12.5 s the window starts at the preroll, 0.5 s before.
  const auto gotBack = audio->read(200000, 200010);
  ASSERT_TRUE(gotBack.has_value());
  EXPECT_EQ(audio->decodedRange().first, 12 * 16000);
}

TEST(CaptionAudio, KeepsAtMostNinetySecondsBehindARequest) {
  const auto want = reference("sweep.f32");
  const auto audio = openAudio("sweep.mkv");
  // Read on from 0 in 10 s steps: no seek, so the window grows until it reaches 90 s back.
  for (std::int64_t lo = 0; lo < 100 * 16000; lo += 160000) {
    const auto got = audio->read(lo, lo + 160000);
    ASSERT_TRUE(got.has_value());
    EXPECT_LT(worst(*got, want, lo), kTolerance) << lo;
    const auto [start, end] = audio->decodedRange();
    EXPECT_LE(lo - start, 90 * 16000) << lo;
    EXPECT_GE(end, lo + 160000);
  }
  // The last request began at 90 s, which the window reached back to exactly: nothing trimmed yet.
  EXPECT_EQ(audio->decodedRange().first, 0);
  // One more step back beyond 90 s trims it to 60 s before the request.
  ASSERT_TRUE(audio->read(95 * 16000, 96 * 16000).has_value());
  const std::pair<std::int64_t, std::int64_t> trimmed{35 * 16000, 100 * 16000};
  EXPECT_EQ(audio->decodedRange(), trimmed);
}

TEST(CaptionAudio, AHoleInTheTimestampsIsSilenceAndTheAudioKeepsItsPlace) {
  const auto noise = reference("gap.f32");  // 10 s without the hole
  const auto audio = openAudio("gap.mkv");
  EXPECT_EQ(audio->count(), 13 * 16000);
  const auto got = audio->read(0, audio->count());
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 13u * 16000);
  // 16 kHz mono in and out: the resampler only converts the format, so the samples are exact.
  // The shift applies from the first 128 ms packet at or after 5 s: the one at 5.12 s.
  constexpr std::int64_t hole = 81920;
  for (std::int64_t i = 0; i < 13 * 16000; ++i) {
    const float expected = i < hole ? noise[i] : i < hole + 3 * 16000 ? 0.0f : noise[i - 3 * 16000];
    ASSERT_FLOAT_EQ((*got)[i], expected) << i;
  }
}

TEST(CaptionAudio, ALeapInTheTimestampsReadsAsZerosWithoutHoldingThem) {
  const auto noise = reference("gap.f32");
  const auto audio = openAudio("leap.mkv");
  EXPECT_EQ(audio->count(), 110 * 16000);
  constexpr std::int64_t hole = 81920;
  const std::int64_t after = hole + 100 * 16000;  // where the audio goes on
  const auto got = audio->read(hole - 16000, after + 16000);
  ASSERT_TRUE(got.has_value());
  for (std::int64_t i = hole - 16000; i < after + 16000; ++i) {
    const float expected = i < hole ? noise[i] : i < after ? 0.0f : noise[i - 100 * 16000];
    ASSERT_FLOAT_EQ((*got)[i - (hole - 16000)], expected) << i;
  }
  // The 100 s of silence were never held: the window starts again at the audio.
  EXPECT_EQ(audio->decodedRange().first, after);
}

TEST(CaptionAudio, ClampsRangesAndNamesAMissingStream) {
  const auto audio = openAudio("gap.mkv");
  EXPECT_TRUE(audio->read(-100, 0)->empty());
  EXPECT_TRUE(audio->read(500, 400)->empty());
  EXPECT_EQ(audio->read(13 * 16000 - 10, 13 * 16000 + 1000)->size(), 10u);
  EXPECT_EQ(audio->samples(-5, 5)->size(), 5u);

  const auto source = fileSource("gap.mkv");
  for (const int stream : {1, -1}) {
    const auto missing = CaptionAudio::open(source, stream, 0.5);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(description(missing.error()),
              "no stream: audio " + std::to_string(stream) + " in " + source->name());
  }
}

// The tone's frequency over [from, to) seconds, from its zero crossings, and its longest stretch of
// near silence, in samples.
std::pair<double, int> tone(const std::vector<float>& samples, double from, double to) {
  const auto lo = static_cast<std::size_t>(from * 16000);
  const auto hi = static_cast<std::size_t>(to * 16000);
  int crossings = 0;
  int quiet = 0;
  int longestQuiet = 0;
  for (std::size_t i = lo; i < hi; ++i) {
    quiet = std::abs(samples[i]) < 0.01f ? quiet + 1 : 0;
    longestQuiet = std::max(longestQuiet, quiet);
    if (i > lo && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  return {crossings / 2.0 / (to - from), longestQuiet};
}

TEST(CaptionAudio, AStreamThatChangesItsRateAndChannelsMidwayKeepsItsPitchAndLength) {
  // sox's 440 Hz mono 44.1 kHz tone, then its 880 Hz stereo 22.05 kHz one, as one MP3 stream. Read
  // through a resampler made for the first format, each frame of the second would come out half as
  // long and an octave too high, from its first channel only, with silence up to the next frame's
  // timestamp.
  const auto audio = openAudio("switch.mp3");
  ASSERT_GE(audio->count(), 4 * 16000);
  const auto got = audio->read(0, 4 * 16000);
  ASSERT_TRUE(got.has_value()) << description(got.error());
  const auto [low, lowQuiet] = tone(*got, 0.2, 1.8);
  const auto [high, highQuiet] = tone(*got, 2.3, 3.8);
  EXPECT_NEAR(low, 440, 5);
  EXPECT_NEAR(high, 880, 5);
  // A sine's samples stay below 0.01 for a fraction of a millisecond around each crossing.
  EXPECT_LT(lowQuiet, 16);
  EXPECT_LT(highQuiet, 16);
}

}  // namespace
}  // namespace tamsel::player
