#include "engine/audio/mel_frontend.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <cblas.h>
#include <gtest/gtest.h>

#include "engine/audio/mel_running_max.h"
#include "engine/audio/slaney_mel_filters.h"
#include "engine/audio/wav_file.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/float_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using platform::testing::runCommand;

std::vector<float> melValues(const mx::array& mel) { return mel.to_vector<float>(); }

using platform::testing::readFloats;
using platform::testing::writeFloats;

class TempFolder : public ::testing::Test {
 protected:
  platform::testing::TempFolder folder_{"mel"};
  std::filesystem::path dir_ = folder_.path();
};

const MelFrontend& frontend() {
  static const MelFrontend f(MelConfig::qwen3ASR, slaneyMelFilters(16000, 400, 128));
  return f;
}

TEST(MelFrontend, FrameCountsAndShapes) {
  struct Case {
    size_t samples;
    bool drop;
    int frames;
  } cases[] = {{16000, false, 101}, {16000, true, 100}, {159, true, 0}, {159, false, 1},
               {1, false, 1},       {0, false, 0},      {321, true, 2}};
  for (const auto& c : cases) {
    std::vector<float> samples(c.samples, 0.1f);
    const auto mel = frontend().computeMel(samples, c.drop);
    EXPECT_EQ(mel.shape(), (mx::Shape{1, 128, c.frames})) << c.samples << (c.drop ? " dropped" : "");
    EXPECT_EQ(mel.dtype(), mx::float32);
  }
}

TEST(MelFrontend, SilenceAndTheFloor) {
  // All zeros: log10(1e-10) = -10 everywhere, so every value is (-10 + 4) / 4.
  for (float v : melValues(frontend().computeMel(std::vector<float>(1600, 0.0f), true))) ASSERT_EQ(v, -1.5f);

  // One loud burst in quiet noise: the quiet frames sit on the floor 8 below the clip's maximum.
  std::vector<float> samples(16000);
  std::srand(7);
  for (auto& s : samples) s = 1e-6f * (static_cast<float>(std::rand()) / RAND_MAX - 0.5f);
  for (int i = 8000; i < 8400; ++i) samples[i] = 0.8f * std::sin(0.3f * static_cast<float>(i));
  const auto values = melValues(frontend().computeMel(samples, true));
  const auto raw = frontend().logMelFrames(samples, 0, 100);
  float top = -std::numeric_limits<float>::infinity();
  for (float v : raw) top = std::max(top, v);
  const float floorValue = (top - 8.0f + 4.0f) * 0.25f;
  EXPECT_EQ(values[0], floorValue);           // bin 0, frame 0: quiet
  EXPECT_EQ(values[10 * 100 + 99], floorValue);  // bin 10, last frame: quiet
  EXPECT_GT(*std::max_element(values.begin(), values.end()), floorValue + 1.5f);
}

TEST(MelFrontend, IncrementalFramesMatchTheWholeClipInsideTheAudio) {
  // Loudest in the middle, so that the clip's maximum lies in a frame both paths compute alike.
  std::vector<float> samples(4000);
  for (size_t i = 0; i < samples.size(); ++i) {
    const float envelope = std::sin(3.14159f * static_cast<float>(i) / 4000.0f);
    samples[i] = 0.4f * envelope * std::sin(0.01f * i * (1 + i / 2000.0f));
  }
  const int frames = 26;
  const auto whole = melValues(frontend().computeMel(samples, false));
  ASSERT_EQ(whole.size(), 128u * frames);
  const auto raw = frontend().logMelFrames(samples, 0, frames);
  MelRunningMax running;
  running.observe(raw);
  // Frames from 24 on reach past the end, where the whole clip reflects and the incremental path
  // reads zeros; every earlier frame (the reflected start included) is the same value in both.
  for (int t = 0; t < 24; ++t) {
    for (int m = 0; m < 128; ++m) {
      ASSERT_EQ(MelRunningMax::normalize(raw[t * 128 + m], running.floor()), whole[m * frames + t])
          << "frame " << t << " bin " << m;
    }
  }
}

// Frames computed before and after the engine's first product have the same bits: a front end keeps
// OpenBLAS to the calling thread from the start (the test runs with OpenBLAS allowed two threads).
TEST(MelFrontend, KeepsOpenBlasToTheCallingThread) {
  const MelFrontend f(MelConfig::qwen3ASR, slaneyMelFilters(16000, 400, 128));
  EXPECT_EQ(openblas_get_num_threads(), 1);
}

TEST(MelFrontend, IncrementalEdges) {
  EXPECT_TRUE(frontend().logMelFrames(std::vector<float>(1000, 0.5f), 2, 0).empty());
  const auto empty = frontend().logMelFrames({}, 0, 3);
  ASSERT_EQ(empty.size(), 384u);
  for (float v : empty) EXPECT_EQ(v, 0.0f);
  // A window past the end reads zeros: a buffer of 1 sample and frame 5 is all silence.
  for (float v : frontend().logMelFrames(std::vector<float>(1, 0.5f), 5, 1)) EXPECT_EQ(v, -10.0f);
}

TEST(MelFrontend, ShortClipRepeatsItsEndSamples) {
  // 100 samples, shorter than the 200-sample reflection: the left padding is sample min(99, 200 - k),
  // the right padding sample max(0, 98 - i). The only frame's window is padded[0, 400).
  std::vector<float> samples(100);
  for (int i = 0; i < 100; ++i) samples[i] = 0.01f * static_cast<float>(i % 17) - 0.05f;
  std::vector<float> padded;
  for (int k = 0; k < 200; ++k) padded.push_back(samples[std::min(99, 200 - k)]);
  padded.insert(padded.end(), samples.begin(), samples.end());
  for (int i = 0; i < 100; ++i) padded.push_back(samples[std::max(0, 98 - i)]);
  // Frame 2 of a buffer reads its values 120 … 519: put the window there.
  std::vector<float> buffer(120, 0.0f);
  buffer.insert(buffer.end(), padded.begin(), padded.end());
  const auto raw = frontend().logMelFrames(buffer, 2, 1);
  MelRunningMax running;
  running.observe(raw);
  const auto mel = frontend().computeMel(samples, false);
  ASSERT_EQ(mel.shape(), (mx::Shape{1, 128, 1}));
  const auto values = melValues(mel);
  for (int m = 0; m < 128; ++m) ASSERT_EQ(values[m], MelRunningMax::normalize(raw[m], running.floor())) << m;
}

TEST(MelRunningMax, ObservesAndNormalises) {
  MelRunningMax running;
  EXPECT_EQ(running.value, -std::numeric_limits<float>::infinity());
  running.observe(std::vector<float>{-3.0f, 1.5f, -9.0f});
  running.observe(std::vector<float>{});
  running.observe(std::vector<float>{0.5f});
  EXPECT_EQ(running.value, 1.5f);
  EXPECT_EQ(running.floor(), -6.5f);
  EXPECT_EQ(MelRunningMax::normalize(-9.0f, running.floor()), (-6.5f + 4.0f) * 0.25f);
  EXPECT_EQ(MelRunningMax::normalize(1.0f, running.floor()), 1.25f);
}

using MelFilterbankResource = TempFolder;

TEST_F(MelFilterbankResource, UsedOnlyWhenItHoldsTheWholeBankOfThePreset) {
  const auto computed = slaneyMelFilters(16000, 400, 128);
  ASSERT_EQ(computed.size(), 201u * 128u);
  EXPECT_EQ(whisperMelFilters(MelConfig::qwen3ASR, {dir_}), computed);  // no resource

  std::vector<float> custom(201 * 128, 0.25f);
  writeFloats(dir_ / "whisper_mel_filters.bin", custom);
  EXPECT_EQ(whisperMelFilters(MelConfig::qwen3ASR, {dir_ / "missing", dir_}), custom);
  // The resource is the preset's bank: another rate of the same size computes its own.
  EXPECT_EQ(whisperMelFilters(MelConfig{8000, 400, 80, 128}, {dir_}), slaneyMelFilters(8000, 400, 128));

  custom.pop_back();  // one value short: the products would read past its end
  writeFloats(dir_ / "whisper_mel_filters.bin", custom);
  EXPECT_EQ(whisperMelFilters(MelConfig::qwen3ASR, {dir_}), computed);
}

// The bank the engine uses is the official feature extractor's (WhisperFeatureExtractor: Slaney scale,
// Slaney normalisation), whose values tools/reference/mel_filters.py wrote into the fixture: the build's
// resource, found beside the programs, and the code that makes it give it bit for bit (both round the
// float64 bank to float32 once, as the extractor does). Without the resource (a relocated install, a
// program built on the engine's libraries) the front end computes that bank, so its features are the
// same bits.
TEST_F(MelFilterbankResource, FeaturesAreTheSameWithAndWithoutTheResource) {
  const auto official = readFloats(platform::testing::sourcePath("engine/audio/tests/whisper_mel_filters.f32"));
  ASSERT_EQ(official.size(), 201u * 128u);
  EXPECT_EQ(slaneyMelFilters(16000, 400, 128), official);
  const auto fromResource = whisperMelFilters(MelConfig::qwen3ASR);
  EXPECT_EQ(fromResource, official) << "the build's share/tamsel/whisper_mel_filters.bin";
  const auto withoutResource = whisperMelFilters(MelConfig::qwen3ASR, {dir_});
  EXPECT_EQ(withoutResource, official);
  // Every band has weight (an HTK-scale bank at these widths leaves the lowest empty).
  for (int m = 0; m < 128; ++m) {
    float sum = 0;
    for (int j = 0; j < 201; ++j) sum += official[j * 128 + m];
    EXPECT_GT(sum, 0.0f) << m;
  }

  std::vector<float> samples(24000);
  std::srand(11);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.3f * std::sin(0.02f * float(i) * (1 + float(i) / 24000.0f)) + 0.01f * (float(std::rand()) / RAND_MAX - 0.5f);
  const auto with = MelFrontend(MelConfig::qwen3ASR, fromResource), without = MelFrontend(MelConfig::qwen3ASR, withoutResource);
  EXPECT_EQ(melValues(with.computeMel(samples, true)), melValues(without.computeMel(samples, true)));
  EXPECT_EQ(with.logMelFrames(samples, 100, 60), without.logMelFrames(samples, 100, 60));
}

using MelReference = TempFolder;

TEST_F(MelReference, EspeakPhraseMatchesNumpy) {
  const auto spoken = dir_ / "spoken.wav", wav = dir_ / "phrase.wav";
  runCommand("espeak-ng -w '" + spoken.string() + "' 'Please schedule the meeting for half past nine tomorrow.'");
  // No dither: the phrase, and so the comparison, is the same on every run.
  runCommand("sox -D '" + spoken.string() + "' -r 16000 -b 16 '" + wav.string() + "'");
  const auto audio = loadWAV(wav);
  ASSERT_TRUE(audio.has_value()) << audio.error().description();
  ASSERT_EQ(audio->sampleRate, 16000);
  const auto& samples = audio->samples;
  writeFloats(dir_ / "samples.f32", samples);
  const std::int64_t frames = static_cast<std::int64_t>(samples.size()) / 160;
  const std::int64_t from = frames - 40, count = 45;  // runs past the end of the buffer
  writeFloats(dir_ / "bank.f32", frontend().melFB);
  runCommand(std::string(TAMSEL_PYTHON) + " '" + platform::testing::sourcePath("engine/audio/tests/mel_reference.py") + "' '" +
      (dir_ / "samples.f32").string() + "' '" + dir_.string() + "' 0:5 " + std::to_string(from) + ":" +
      std::to_string(count) + " --filters=" + (dir_ / "bank.f32").string());

  const auto whole = readFloats(dir_ / "whole.f32");
  const auto wholeBounds = platform::testing::readDoubles(dir_ / "whole.bounds.f64");
  const auto mel = frontend().computeMel(samples, true);
  ASSERT_EQ(mel.shape(), (mx::Shape{1, 128, static_cast<int32_t>(frames)}));
  const auto values = melValues(mel);
  ASSERT_EQ(values.size(), whole.size());
  ASSERT_EQ(wholeBounds.size(), whole.size());
  // Each value within the bound of its float32 computation (the reference runs its products in float64).
  double worst = 0, total = 0, worstShare = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const double d = std::abs(double(values[i]) - whole[i]);
    ASSERT_LE(d, wholeBounds[i]) << "value " << i << ": " << values[i] << " against " << whole[i];
    worst = std::max(worst, d);
    worstShare = std::max(worstShare, d / wholeBounds[i]);
    total += d;
  }
  // Rounding errors of independent sums average out (typically √K ulps each, far below the bound); a
  // systematic error of a scale or a table does not.
  EXPECT_LT(total / values.size(), 1e-6) << "mean difference from the reference";
  std::printf("mel vs reference: largest %.3g, mean %.3g, at most %.2g of the bound\n", worst, total / values.size(),
              worstShare);

  for (auto [first, n] : {std::pair{std::int64_t{0}, std::int64_t{5}}, std::pair{from, count}}) {
    const auto name = "frames_" + std::to_string(first);
    const auto expected = readFloats(dir_ / (name + ".f32"));
    const auto rawBounds = platform::testing::readDoubles(dir_ / (name + ".bounds.f64"));
    const auto raw = frontend().logMelFrames(samples, first, n);
    ASSERT_EQ(raw.size(), expected.size());
    ASSERT_EQ(rawBounds.size(), expected.size());
    // Raw log10 values are unclipped: the bound of a bin far below the floor is wide, of a loud one narrow.
    for (size_t i = 0; i < raw.size(); ++i)
      ASSERT_LE(std::abs(double(raw[i]) - expected[i]), rawBounds[i]) << "frames from " << first << ", value " << i;
  }
}

}  // namespace
}  // namespace tamsel::engine
