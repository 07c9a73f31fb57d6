// The windowed-sinc resampler: the formula's own cases, a numpy evaluation of it, and a sox-made sine
// that keeps its frequency through 44.1 → 16 kHz.
#include "engine/audio/sinc_resampler.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mx/testing/reference_script.h"
#include "platform/testing/float_file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using platform::testing::readFloats;

// The sine's frequency from its zero crossings over the middle half.
double crossingFrequency(const std::vector<float>& x, double rate) {
  size_t crossings = 0;
  const size_t begin = x.size() / 4, end = 3 * x.size() / 4;
  for (size_t i = begin + 1; i < end; ++i) crossings += (x[i - 1] < 0) != (x[i] < 0);
  return double(crossings) / 2 / (double(end - begin) / rate);
}

TEST(SincResampler, FormulaCases) {
  const std::vector<float> x{0.25f, -1, 3};
  EXPECT_EQ(resampleSinc(x, 16000, 16000, 32), x);
  EXPECT_TRUE(resampleSinc({}, 44100, 16000, 32).empty());

  const auto doubled = resampleSinc(std::vector<float>{0, 1, 0, 1}, 8000, 16000, 32);
  ASSERT_EQ(doubled.size(), 8u);
  for (size_t i = 0; i < 8; i += 2) EXPECT_NEAR(doubled[i], float((i / 2) % 2), 1e-6f) << i;
  EXPECT_EQ(resampleSinc(std::vector<float>{1, 2, 3, 4, 5}, 16000, 8000, 0), (std::vector<float>{1, 3, 5}));
  EXPECT_EQ(resampleSinc(std::vector<float>{1, 2, 3, 4, 5}, 16000, 8000, 32).size(), 3u);
  for (float v : resampleSinc(std::vector<float>(3000, 0.75f), 44100, 16000, 32)) ASSERT_NEAR(v, 0.75f, 1e-6f);

  for (const auto& [n, from, to, length] : std::vector<std::tuple<uint64_t, int64_t, int64_t, uint64_t>>{
           {44100, 44100, 16000, 16000}, {5, 16000, 8000, 3}, {3, 22050, 16000, 3}, {1'000'000, 1, 16000, 16'000'000'000}})
    EXPECT_EQ(sincOutputLength(n, from, to), length) << from;
}

TEST(SincResampler, AgreesWithNumpyOfTheFormula) {
  std::unordered_map<std::string, mx::array> arrays;
  std::unordered_map<std::string, std::string> metadata;
  const std::tuple<int64_t, int64_t, int> cases[] = {{44100, 16000, 32}, {8000, 16000, 32}, {48000, 16000, 4}, {11025, 16000, 0}};
  int k = 0;
  for (const auto& [from, to, quality] : cases) {
    std::vector<float> x(700);
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(0.3 * double(i)) + 0.2 * std::cos(0.011 * double(i * i % 97)));
    const auto y = resampleSinc(x, from, to, quality);
    const std::string key = std::to_string(k++);
    arrays.insert_or_assign(key + ".input", mx::array(x.begin(), {int(x.size())}, mx::float32));
    arrays.insert_or_assign(key + ".output", mx::array(y.begin(), {int(y.size())}, mx::float32));
    metadata[key + ".rates"] = std::to_string(from) + " " + std::to_string(to) + " " + std::to_string(quality);
  }
  metadata["cases"] = std::to_string(k);
  mx::testing::checkWithReferenceScript("engine/audio/tests/sinc_reference.py", arrays, metadata);
}

TEST(SincResampler, SoxSineKeepsItsFrequencyAndLevel) {
  platform::testing::TempFolder folder("sinc-sox");
  const auto file = folder.path() / "sine.f32";
  const std::string command = "sox -q -n -r 44100 -c 1 -e floating-point -b 32 -t raw '" + file.string() +
                              "' synth 1.0 sine 440 vol 0.5";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto x = readFloats(file);
  ASSERT_EQ(x.size(), 44100u);
  const auto y = resampleSinc(x, 44100, 16000, 32);
  ASSERT_EQ(y.size(), 16000u);
  EXPECT_NEAR(crossingFrequency(y, 16000), 440, 5);
  double sum = 0;
  for (size_t i = 4000; i < 12000; ++i) sum += double(y[i]) * y[i];
  EXPECT_NEAR(std::sqrt(sum / 8000), 0.5 / std::numbers::sqrt2, 0.01);

  // Loosely against sox's own rate conversion of the same sine.
  const auto converted = folder.path() / "sox16k.f32";
  const std::string rate = "sox -q -r 44100 -c 1 -e floating-point -b 32 -t raw '" + file.string() +
                           "' -r 16000 -e floating-point -b 32 -t raw '" + converted.string() + "' rate -h";
  ASSERT_EQ(std::system(rate.c_str()), 0) << rate;
  const auto reference = readFloats(converted);
  ASSERT_NEAR(double(reference.size()), 16000, 2);
  double difference = 0;
  for (size_t i = 4000; i < 12000; ++i) difference = std::max(difference, double(std::fabs(y[i] - reference[i])));
  EXPECT_LT(difference, 0.05);
}

}  // namespace
}  // namespace tamsel::engine
