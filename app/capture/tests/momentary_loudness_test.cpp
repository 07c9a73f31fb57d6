#include "app/capture/momentary_loudness.h"

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio_file/audio_file.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::capture {
namespace {

TEST(MomentaryLoudnessTest, KWeightingAt48kHzIsBS1770sPublishedTable) {
  const auto k = MomentaryLoudness::kWeighting(48000);
  // The table's values are printed to 14 decimals; the analogue-parameter form reproduces them to
  // about 1e-14, far inside 1e-9.
  constexpr double tolerance = 1e-9;
  EXPECT_NEAR(k.shelf.b0, 1.53512485958697, tolerance);
  EXPECT_NEAR(k.shelf.b1, -2.69169618940638, tolerance);
  EXPECT_NEAR(k.shelf.b2, 1.19839281085285, tolerance);
  EXPECT_NEAR(k.shelf.a1, -1.69065929318241, tolerance);
  EXPECT_NEAR(k.shelf.a2, 0.73248077421585, tolerance);
  EXPECT_EQ(k.highPass.b0, 1.0);
  EXPECT_EQ(k.highPass.b1, -2.0);
  EXPECT_EQ(k.highPass.b2, 1.0);
  EXPECT_NEAR(k.highPass.a1, -1.99004745483398, tolerance);
  EXPECT_NEAR(k.highPass.a2, 0.99007225036621, tolerance);
}

// A 1 kHz sine of `amplitude` (DC would not pass the K-weighting's high-pass).
std::vector<float> sine(std::size_t count, double rate, double amplitude = 0.5) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / rate));
  return samples;
}

TEST(MomentaryLoudnessTest, BlockLengthIsATenthOfTheRateAndAtLeastOneSample) {
  const std::vector<std::pair<double, int>> cases = {{48000, 4800}, {16000, 1600}, {44100, 4410}, {22050, 2205},
                                                     {14, 1}, {5, 1}};
  for (auto [rate, length] : cases) EXPECT_EQ(MomentaryLoudness(rate).blockLength(), length) << rate << " Hz";
}

TEST(MomentaryLoudnessTest, ReadsTheFloorUntilABlockClosesAndAgainAfterReset) {
  MomentaryLoudness meter(16000);
  const auto loud = sine(1599, 16000);
  meter.process(loud);
  EXPECT_EQ(meter.lufs(), MomentaryLoudness::floorLUFS);
  meter.process(std::vector<float>{0.5f});
  EXPECT_GT(meter.lufs(), -20.0f);
  meter.reset();
  EXPECT_EQ(meter.lufs(), MomentaryLoudness::floorLUFS);
  meter.process(loud);  // one sample short of a new block
  EXPECT_EQ(meter.lufs(), MomentaryLoudness::floorLUFS);
  meter.process({});
  EXPECT_EQ(meter.lufs(), MomentaryLoudness::floorLUFS);
}

TEST(MomentaryLoudnessTest, NonFiniteInputReadsTheFloorUntilReset) {
  MomentaryLoudness meter(16000);
  auto block = sine(1600, 16000);
  block[5] = std::numeric_limits<float>::quiet_NaN();
  meter.process(block);
  EXPECT_EQ(meter.lufs(), MomentaryLoudness::floorLUFS);
  meter.reset();
  meter.process(sine(1600, 16000));
  EXPECT_GT(meter.lufs(), -20.0f);
}

// The momentary figure after each 100 ms block, against ffmpeg's ebur128 filter on the same file.
class MomentaryLoudnessReference : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

// ffmpeg's "M:" figure after each 100 ms of input, printed to 0.1 LU.
std::vector<double> ebur128Momentary(const std::string& path) {
  auto run = platform::testing::runProgram(
      {"/bin/sh", "-c", "ffmpeg -nostats -hide_banner -v verbose -i '" + path + "' -af ebur128=framelog=verbose -f null - 2>&1"});
  std::vector<double> values;
  const std::regex line(R"(t: [0-9.]+ +TARGET:-?[0-9]+ LUFS +M: *(-?[0-9.]+))");
  for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), line); it != std::sregex_iterator(); ++it)
    values.push_back(std::stod((*it)[1].str()));
  return values;
}

TEST_P(MomentaryLoudnessReference, AgreesWithFfmpegFromTheFourthBlockOn) {
  const auto [name, soxEffects] = GetParam();
  platform::testing::TempFolder folder("loudness");
  const auto path = (folder.path() / (std::string(name) + ".wav")).string();
  platform::testing::runCommand("sox -n -r 48000 -c 1 -b 32 -e float '" + path + "' " + soxEffects);
  auto audio = platform::AudioFile::readAll(path);
  ASSERT_TRUE(audio) << audio.error().description();
  const auto reference = ebur128Momentary(path);
  const std::size_t blocks = audio->samples.size() / 4800;
  ASSERT_GE(reference.size(), blocks - 1) << "ffmpeg printed no frame log";
  MomentaryLoudness meter(48000);
  for (std::size_t block = 0; block < blocks && block < reference.size(); ++block) {
    meter.process(std::span<const float>(audio->samples).subspan(block * 4800, 4800));
    if (block < 3) continue;  // before four blocks the meter averages only those closed so far
    SCOPED_TRACE("block " + std::to_string(block + 1));
    if (reference[block] < -70) {
      EXPECT_EQ(meter.lufs(), MomentaryLoudness::floorLUFS);
    } else {
      // ffmpeg prints one decimal (±0.05) and filters in double as we do.
      EXPECT_NEAR(meter.lufs(), reference[block], 0.1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    SoxSignals, MomentaryLoudnessReference,
    ::testing::Values(std::pair{"sine1k", "synth 1.5 sine 1000"},  // full scale: -3.01 LUFS
                      std::pair{"pink", "synth 1.5 pinknoise gain -10"},
                      std::pair{"silence", "trim 0 1.0"},
                      std::pair{"burst", "synth 0.2 sine 1000 gain -6 pad 0.5 0.8"}),
    [](const auto& info) { return std::string(info.param.first); });

TEST(MomentaryLoudnessTest, FullScaleSineReadsMinus3Point01) {
  MomentaryLoudness meter(48000);
  meter.process(sine(48000, 48000, 1.0));
  // The K-weighting gain at 1 kHz is +0.691 dB by construction of the offset, to about 0.01 dB.
  EXPECT_NEAR(meter.lufs(), -3.01, 0.02);
}

}  // namespace
}  // namespace tamsel::app::capture
