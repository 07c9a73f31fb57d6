#include "engine/audio/time_stretch.h"

#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/audio/join_audio.h"
#include "engine/audio/streaming_time_stretch.h"
#include "engine/audio/wav_file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

std::vector<float> noiseAndTone(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 220.0f * static_cast<float>(i) / 16000.0f) +
           noise(random);
  }
  return x;
}

// Everything push() returns for the clip cut into blocks of random sizes, then finish().
std::vector<float> streamInRandomBlocks(std::span<const float> clip, float rate, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> blockSize(0, 2500);
  StreamingTimeStretch stretcher(rate);
  std::vector<float> out;
  for (std::size_t at = 0; at < clip.size();) {
    std::size_t n = std::min(blockSize(random), clip.size() - at);
    auto part = stretcher.push(clip.subspan(at, n));
    out.insert(out.end(), part.begin(), part.end());
    at += n;
  }
  auto rest = stretcher.finish();
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(TimeStretch, OutputLengths) {
  struct Case {
    std::size_t input;
    float rate;
    std::size_t output;
  };
  const Case cases[] = {
      {16000, 2.0f, 8000}, {16000, 0.5f, 32000}, {16000, 1.0f, 16000}, {1000, 0.75f, 1333},
      {0, 2.0f, 0},        {1, 3.0f, 0},          {1, 2.0f, 1},         {5, 0.3f, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input << " samples at rate " << c.rate);
    auto clip = noiseAndTone(c.input, 1);
    EXPECT_EQ(timeStretch(clip, c.rate).size(), c.output);
    EXPECT_EQ(streamInRandomBlocks(clip, c.rate, 2).size(), c.output);
  }
  // 16,000 samples at rate 2 are 34 frames (8,640 samples of buffer, cut to 8,000).
  EXPECT_EQ(wsola::frameCount(8000), 34);
}

TEST(TimeStretch, RateOneIsTheIdentity) {
  auto clip = noiseAndTone(3000, 3);
  EXPECT_EQ(timeStretch(clip, 1.0f), clip);
  StreamingTimeStretch stretcher(1.0f);
  EXPECT_EQ(stretcher.push(std::span(clip).first(1000)), std::vector<float>(clip.begin(), clip.begin() + 1000));
  EXPECT_EQ(stretcher.push(std::span(clip).subspan(1000)), std::vector<float>(clip.begin() + 1000, clip.end()));
  EXPECT_EQ(stretcher.consumed(), 0);
  EXPECT_TRUE(stretcher.finish().empty());
}

TEST(TimeStretch, StreamingInRandomBlocksEqualsTheWholeClip) {
  const auto clip = noiseAndTone(40000, 4);
  for (float rate : {2.0f, 0.5f, 1.25f, 0.8f, 3.0f, 1.1f}) {
    SCOPED_TRACE(testing::Message() << "rate " << rate);
    const auto whole = timeStretch(clip, rate);
    for (unsigned seed : {5u, 6u, 7u}) EXPECT_EQ(streamInRandomBlocks(clip, rate, seed), whole);
  }
}

TEST(TimeStretch, StreamingReturnsOutputOnceFramesArePlaced) {
  const auto clip = noiseAndTone(2000, 8);
  struct Case {
    float rate;
    std::size_t firstOutput;  // after 480 samples
  };
  for (const Case c : {Case{0.5f, 240}, Case{2.0f, 240}, Case{4.0f, 120}}) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate);
    StreamingTimeStretch stretcher(c.rate);
    EXPECT_TRUE(stretcher.push(std::span(clip).first(479)).empty());
    EXPECT_EQ(stretcher.push(std::span(clip).subspan(479, 1)).size(), c.firstOutput);
    EXPECT_EQ(stretcher.consumed(), 480);
  }
  // At rate 2 the second frame searches up to 480 + 160 + 480 = 1,120 input samples.
  StreamingTimeStretch stretcher(2.0f);
  EXPECT_EQ(stretcher.push(std::span(clip).first(1119)).size(), 240u);
  EXPECT_EQ(stretcher.push(std::span(clip).subspan(1119, 1)).size(), 240u);
}

// The strongest frequency between lo and hi Hz, by a Hann-windowed DFT scanned in 0.25 Hz steps.
double dominantFrequency(std::span<const float> s, double lo, double hi) {
  const std::size_t n = s.size();
  std::vector<double> windowed(n);
  for (std::size_t i = 0; i < n; ++i) {
    windowed[i] = (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n))) * s[i];
  }
  double best = lo, bestPower = -1;
  for (double f = lo; f <= hi; f += 0.25) {
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * f / 16000.0);
    std::complex<double> phasor = 1, sum = 0;
    for (double v : windowed) {
      sum += v * phasor;
      phasor *= step;
    }
    if (std::norm(sum) > bestPower) {
      bestPower = std::norm(sum);
      best = f;
    }
  }
  return best;
}

TEST(TimeStretch, KeepsThePitchOfASoxSine) {
  platform::testing::TempFolder folder("stretch");
  const auto wav = folder.path() / "sine.wav";
  ASSERT_EQ(std::system(("sox -n -r 16000 -b 16 -c 1 '" + wav.string() + "' synth 1.5 sine 440 gain -6").c_str()), 0);
  auto audio = loadWAV(wav);
  ASSERT_TRUE(audio.has_value()) << audio.error().description();
  ASSERT_EQ(audio->samples.size(), 24000u);
  EXPECT_NEAR(dominantFrequency(audio->samples, 200, 1000), 440, 1);

  for (float rate : {2.0f, 0.5f, 1.5f, 0.8f}) {
    SCOPED_TRACE(testing::Message() << "rate " << rate);
    auto out = timeStretch(audio->samples, rate);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(std::llround(24000 / rate)));
    // Leave out the ends, where the last frames overlap the zero padding.
    auto middle = std::span(out).subspan(out.size() / 8, out.size() * 3 / 4);
    EXPECT_NEAR(dominantFrequency(middle, 200, 1000), 440, 4.4);
  }
}

TEST(TimeStretch, BestMatchFindsTheContinuation) {
  // The natural frame is a copy of the input 37 samples after the nominal position.
  std::vector<float> x = noiseAndTone(3000, 9);
  const std::int64_t nominal = 800, natural = 2000;
  std::copy(x.begin() + nominal + 37, x.begin() + nominal + 37 + wsolaFrameLength, x.begin() + natural);
  EXPECT_EQ(bestMatch(x, natural, nominal, wsolaTolerance), nominal + 37);

  // A signal of period 20: candidates 10 below and 10 above the nominal position tie, the lower wins.
  std::vector<float> periodic(3000);
  for (std::size_t i = 0; i < periodic.size(); ++i) {
    periodic[i] = std::sin(2.0f * std::numbers::pi_v<float> * static_cast<float>(i % 20) / 20.0f);
  }
  EXPECT_EQ(bestMatch(periodic, 1000, 510, wsolaTolerance), 500);
  EXPECT_EQ(bestMatch(periodic, 1000, 520, wsolaTolerance), 520);

  // Over silence every candidate scores 0 and the nominal one is kept; negatives are skipped.
  std::vector<float> silence(2000, 0.0f);
  EXPECT_EQ(bestMatch(silence, 600, 700, wsolaTolerance), 700);
  EXPECT_EQ(bestMatch(silence, 600, 5, wsolaTolerance), 5);
  EXPECT_EQ(timeStretch(silence, 1.7f), std::vector<float>(std::llround(2000 / 1.7), 0.0f));
}

TEST(TimeStretch, WindowIsThePeriodicHann) {
  const auto& w = wsolaWindow();
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_EQ(w[240], 1.0f);
  for (std::size_t i = 0; i < 240; ++i) EXPECT_NEAR(w[i] + w[i + 240], 1.0f, 1e-7f) << i;
}

TEST(TimeStretchDeathTest, RateMustBeFiniteAndPositive) {
  std::vector<float> clip(1000, 0.1f);
  EXPECT_DEATH(timeStretch(clip, 0.0f), "rate");
  EXPECT_DEATH(timeStretch(clip, NAN), "rate");
  EXPECT_DEATH(StreamingTimeStretch(-1.0f), "rate");
}

TEST(JoinAudio, GapsAndCrossFades) {
  const std::vector<float> a(1000, 1.0f), b(500, 0.0f);

  auto joined = a;
  joinAudio(joined, b, 0.1);
  ASSERT_EQ(joined.size(), 1000u + 1600u + 500u);
  EXPECT_EQ(std::vector<float>(joined.begin() + 1000, joined.end()), std::vector<float>(2100, 0.0f));

  joined = a;
  joinAudio(joined, b, -0.01);  // 160 samples cross-fade
  ASSERT_EQ(joined.size(), 1000u + 500u - 160u);
  EXPECT_EQ(joined[839], 1.0f);
  for (int k = 1; k <= 160; ++k) EXPECT_NEAR(joined[839 + k], 1.0 - k / 161.0, 1e-6) << k;
  EXPECT_EQ(joined[1000], 0.0f);

  std::vector<float> shortClip(50, 1.0f);
  joinAudio(shortClip, b, -1.0);  // the fade is limited by the shorter clip
  EXPECT_EQ(shortClip.size(), 500u);
  EXPECT_NEAR(shortClip[0], 50.0 / 51.0, 1e-6);

  std::vector<float> empty;
  joinAudio(empty, b, 0.1);
  EXPECT_EQ(empty, b);

  joined = a;
  joinAudio(joined, b, 0.0);
  EXPECT_EQ(joined.size(), 1500u);
}

}  // namespace
}  // namespace tamsel::engine
