#include "platform/audio_file/audio_converter.h"

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio_file/audio_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

constexpr std::size_t kOddBlocks[] = {1, 7, 97, 441, 480, 1023, 4000, 13};

// Converts `input` in blocks of the odd sizes above, in turn.
std::vector<float> convertInOddBlocks(AudioConverter& converter, const std::vector<float>& input) {
  std::vector<float> output, block;
  std::size_t at = 0;
  for (std::size_t i = 0; at < input.size(); ++i) {
    const auto size = std::min(kOddBlocks[i % std::size(kOddBlocks)], input.size() - at);
    converter.convert(std::span(input).subspan(at, size), block);
    output.insert(output.end(), block.begin(), block.end());
    at += size;
  }
  return output;
}

std::vector<float> sine(double hz, double rate, std::size_t n, double amplitude = 0.5) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return x;
}

double snrDb(std::span<const float> reference, std::span<const float> test) {
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    signal += double(reference[i]) * reference[i];
    noise += (double(reference[i]) - test[i]) * (double(reference[i]) - test[i]);
  }
  return 10 * std::log10(signal / std::max(noise, 1e-30));
}

TEST(AudioConverterTest, BlockLengthsSumToTheExactRatioAfterEveryBlock) {
  for (double rate : {48000.0, 44100.0, 22050.0, 8000.0, 16000.0, 96000.0}) {
    AudioConverter converter(rate);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::int64_t in = 0, out = 0;
    std::vector<float> block, converted;
    for (std::size_t i = 0; in < static_cast<std::int64_t>(rate) * 3; ++i) {
      block.resize(kOddBlocks[i % std::size(kOddBlocks)]);
      for (auto& x : block) x = noise(random);
      converter.convert(block, converted);
      in += static_cast<std::int64_t>(block.size());
      out += static_cast<std::int64_t>(converted.size());
      ASSERT_EQ(out, in * 16000 / static_cast<std::int64_t>(rate)) << "rate " << rate << " after " << in;
    }
  }
}

TEST(AudioConverterTest, EqualRatesPassSamplesThrough) {
  AudioConverter converter(16000);
  const std::vector<float> x = {0.25f, -1.0f, 0.5f};
  EXPECT_EQ(converter.convert(x), x);
  EXPECT_EQ(converter.latency(), 0);
}

// Odd block sizes show no seam: the output is the one-block conversion, and it follows the ideal sine
// at 16 kHz once the leading silence is taken off. The high-quality filter is good to 20 bits
// (about 1e-6 of full scale) and its passband ripple at 440 Hz is far below that, so 1e-4 leaves
// room for float arithmetic only.
TEST(AudioConverterTest, OddBlocksJoinWithoutASeam) {
  const double rate = 44100;
  const auto input = sine(440, rate, 44100 * 2);
  AudioConverter inBlocks(rate), whole(rate);
  const auto blocked = convertInOddBlocks(inBlocks, input);
  const auto once = whole.convert(input);
  ASSERT_EQ(blocked.size(), once.size());
  for (std::size_t i = 0; i < once.size(); ++i) ASSERT_NEAR(blocked[i], once[i], 1e-6) << i;

  const auto latency = static_cast<std::size_t>(inBlocks.latency());
  for (std::size_t i = 0; i < latency; ++i) ASSERT_EQ(blocked[i], 0.0f) << i;
  double worst = 0;
  // Skip the filter's start-up (its first 20 ms); the end of the stream is still inside the filter.
  for (std::size_t k = latency + 320; k + 2000 < blocked.size(); ++k) {
    const double ideal = 0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(k - latency) / 16000);
    worst = std::max(worst, std::abs(ideal - blocked[k]));
  }
  EXPECT_LT(worst, 1e-4);
}

// Above the new Nyquist frequency nothing may come through: the filter's stopband is specified at
// more than 100 dB below the passband.
TEST(AudioConverterTest, RemovesWhatAbove8kHzWouldAlias) {
  AudioConverter converter(48000);
  const auto output = convertInOddBlocks(converter, sine(12000, 48000, 48000, 1.0));
  double energy = 0;
  const std::size_t from = 2000, to = output.size() - 2000;
  for (std::size_t k = from; k < to; ++k) energy += double(output[k]) * output[k];
  const double rmsDb = 10 * std::log10(energy / static_cast<double>(to - from) + 1e-30);
  EXPECT_LT(rmsDb, -100.0);
}

// sox's own "rate" effect at its default (high) quality is the independent reference. The two filters
// differ only near the band edge (passband ends at 91 % and 95 % of 8 kHz); with the test signal kept
// below 7 kHz they agree to well within 60 dB.
TEST(AudioConverterTest, AgreesWithSox) {
  testing::TempFolder folder("audio-converter");
  const auto source = folder.path() / "chirp.wav", reference = folder.path() / "chirp16k.wav";
  for (int rate : {44100, 48000}) {
    testing::runCommand("sox -n -r " + std::to_string(rate) + " -c 1 -e floating-point -b 32 " + source.string() +
                        " synth 2 sine 100-7000 vol 0.5");
    testing::runCommand("sox " + source.string() + " -e floating-point -b 32 " + reference.string() + " rate 16000");
    auto input = AudioFile::readAll(source);
    auto expected = AudioFile::readAll(reference);
    ASSERT_TRUE(input && expected);
    AudioConverter converter(rate);
    const auto ours = convertInOddBlocks(converter, input->samples);
    const auto latency = static_cast<std::size_t>(converter.latency());
    // sox writes the whole converted signal; ours still holds its last few milliseconds in the filter.
    const std::size_t from = 800, to = expected->samples.size() - 1600;
    ASSERT_LT(latency + to, ours.size());
    const double snr = snrDb(std::span(expected->samples).subspan(from, to - from),
                             std::span(ours).subspan(latency + from, to - from));
    EXPECT_GT(snr, 60.0) << "rate " << rate;
  }
}

}  // namespace
}  // namespace tamsel::platform
