// The resampler against sox-made sines and a numpy evaluation of the windowed-sinc formula.
#include "engine/streaming/pcm_resampler.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/build_paths.h"
#include "platform/testing/float_file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using platform::testing::readFloats;

std::vector<float> resampleWhole(int64_t rate, const std::vector<float>& input) {
  PCMResampler resampler(rate);
  auto out = resampler.append(input);
  auto tail = resampler.flush();
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// A sine from sox: 1 s at `rate`, amplitude 0.5, 32-bit float raw.
std::vector<float> soxSine(const std::filesystem::path& folder, int64_t rate, int frequency) {
  const auto file = folder / ("sine-" + std::to_string(rate) + "-" + std::to_string(frequency) + ".f32");
  const std::string command = "sox -q -n -r " + std::to_string(rate) + " -c 1 -e floating-point -b 32 -t raw '" +
                              file.string() + "' synth 1.0 sine " + std::to_string(frequency) + " vol 0.5";
  if (std::system(command.c_str()) != 0) throw std::runtime_error(command);
  return readFloats(file);
}

// RMS over the middle half, away from the cut window at the ends.
double middleRMS(const std::vector<float>& x) {
  double sum = 0;
  const size_t begin = x.size() / 4, end = 3 * x.size() / 4;
  for (size_t i = begin; i < end; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(end - begin));
}

TEST(PCMResamplerTest, ConstantInputKeepsDCGainOne) {
  for (int64_t rate : {24000, 48000}) {
    const auto out = resampleWhole(rate, std::vector<float>(4800, 1.0f));
    ASSERT_FALSE(out.empty());
    // The weights are divided by their sum, so each output is 1 up to float rounding of the sum.
    for (float v : out) ASSERT_NEAR(v, 1.0f, 1e-6f) << rate;
  }
}

TEST(PCMResamplerTest, SoxSinesPassBelowAndStopAboveTheCutoff) {
  platform::testing::TempFolder folder("resampler-sox");
  const double amplitudeRMS = 0.5 / std::sqrt(2.0);
  for (int64_t rate : {24000, 48000}) {
    SCOPED_TRACE(rate);
    const auto out = resampleWhole(rate, soxSine(folder.path(), rate, 1000));
    EXPECT_EQ(out.size(), 16000u);
    // 1 kHz lies far inside the pass band (cutoff 8 kHz): within 0.1 dB.
    EXPECT_LT(std::abs(20 * std::log10(middleRMS(out) / amplitudeRMS)), 0.1);
  }
  // 10 kHz at 48 kHz lies 2 kHz beyond the 8 kHz cutoff, past the raised-cosine window's transition
  // half-width (48000 / 33 ≈ 1.45 kHz), in the stop band of a Hann-windowed sinc (about 44 dB down);
  // 30 dB leaves room.
  const auto stopped = resampleWhole(48000, soxSine(folder.path(), 48000, 10000));
  EXPECT_LT(20 * std::log10(middleRMS(stopped) / amplitudeRMS), -30.0);
}

TEST(PCMResamplerTest, RandomBlockSizesEqualOneBlock) {
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::vector<float> input(30000);
  for (float& v : input) v = noise(random);
  for (int64_t rate : {24000, 48000}) {
    const auto whole = resampleWhole(rate, input);
    PCMResampler resampler(rate);
    std::vector<float> pieces;
    std::uniform_int_distribution<size_t> size(0, 700);
    for (size_t at = 0; at < input.size();) {
      const size_t n = std::min(size(random), input.size() - at);
      auto out = resampler.append(std::span(input).subspan(at, n));
      pieces.insert(pieces.end(), out.begin(), out.end());
      at += n;
    }
    auto tail = resampler.flush();
    pieces.insert(pieces.end(), tail.begin(), tail.end());
    EXPECT_EQ(pieces, whole) << rate;
  }
}

TEST(PCMResamplerTest, SplitsOutputBetweenAppendsAndFlushAsStated) {
  std::vector<float> input(48000, 0.25f);
  PCMResampler resampler(48000);
  size_t appended = 0;
  for (size_t at = 0; at < input.size(); at += 48) appended += resampler.append(std::span(input).subspan(at, 48)).size();
  EXPECT_EQ(appended, 15990u);
  EXPECT_EQ(resampler.flush().size(), 10u);
  EXPECT_TRUE(resampler.flush().empty());

  PCMResampler first(48000);
  EXPECT_TRUE(first.append(std::vector<float>(32, 0.1f)).empty());
  EXPECT_EQ(first.append(std::vector<float>(1, 0.1f)).size(), 1u);  // c = 0 needs index 32
}

TEST(PCMResamplerTest, MatchesTheWindowedSincFormulaInNumpy) {
  platform::testing::TempFolder folder("resampler-numpy");
  std::mt19937 random(11);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> input(500);
  for (float& v : input) v = uniform(random);
  std::ofstream(folder.path() / "input.f32", std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size() * sizeof(float)));
  for (int64_t rate : {24000, 48000}) {
    const auto out = resampleWhole(rate, input);
    const auto expected = folder.path() / ("expected-" + std::to_string(rate) + ".f32");
    const std::string command = std::string(TAMSEL_PYTHON) + " '" + platform::testing::sourcePath("engine/streaming/tests/resampler_reference.py") + "' " + std::to_string(rate) + " '" +
                                (folder.path() / "input.f32").string() + "' '" + expected.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto reference = readFloats(expected);
    ASSERT_EQ(out.size(), reference.size());
    // Both sum the same ≤ 65 double-precision terms; the float outputs differ by rounding only.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], reference[i], 1e-6f) << rate << " at " << i;
  }
}

TEST(PCMResamplerTest, PCM16ConvertsLittleEndianSamples) {
  const std::vector<uint8_t> bytes{0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x01, 0x00, 0x07};
  const auto samples = pcm16ToFloat(bytes);
  ASSERT_EQ(samples.size(), 4u);  // the odd trailing byte is ignored
  EXPECT_EQ(samples[0], -1.0f);
  EXPECT_EQ(samples[1], 32767.0f / 32768.0f);
  EXPECT_EQ(samples[2], 0.0f);
  EXPECT_EQ(samples[3], 1.0f / 32768.0f);
  EXPECT_TRUE(pcm16ToFloat(std::vector<uint8_t>{0x01}).empty());
}

}  // namespace
}  // namespace tamsel::engine
