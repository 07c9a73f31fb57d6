// Sound at another speed: the pitch-keeping algorithms keep a 440 Hz tone at 440 Hz while its
// length follows the speed; varispeed moves the tone with the speed. Frequencies are counted from
// the tone's own zero crossings.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "player/playback/time_stretch.h"

namespace tamsel::player {
namespace {

constexpr int kRate = 48000;

std::vector<float> stereoTone(double frequency, double seconds) {
  std::vector<float> samples;
  for (int i = 0; i < static_cast<int>(seconds * kRate); ++i) {
    const auto value = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * i / kRate));
    samples.push_back(value);
    samples.push_back(value);
  }
  return samples;
}

// The left channel's frequency from its rising zero crossings, away from the edges.
double frequencyOf(const std::vector<float>& stereo) {
  const std::size_t frames = stereo.size() / 2;
  int crossings = 0;
  std::size_t first = 0, last = 0;
  for (std::size_t i = frames / 10 + 1; i < frames * 9 / 10; ++i) {
    if (stereo[2 * (i - 1)] < 0 && stereo[2 * i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * static_cast<double>(kRate) / static_cast<double>(last - first) : 0;
}

TEST(TimeStretch, KeepsOrMovesThePitchAsTheAlgorithmSays) {
  const struct {
    TimePitch pitch;
    float rate;
    double frequency;
  } cases[] = {{TimePitch::spectral, 2.0f, 440},   {TimePitch::timeDomain, 1.5f, 440}, {TimePitch::spectral, 0.5f, 440},
               {TimePitch::timeDomain, 0.25f, 440}, {TimePitch::varispeed, 2.0f, 880}, {TimePitch::varispeed, 0.5f, 220}};
  const auto tone = stereoTone(440, 2.0);
  for (const auto& c : cases) {
    auto stretch = TimeStretch::make(c.pitch, c.rate, kRate, 2);
    ASSERT_TRUE(stretch) << description(stretch.error());
    std::vector<float> out;
    for (std::size_t at = 0; at < tone.size(); at += 2048) {  // in renderer-sized pieces
      const auto piece = std::span(tone).subspan(at, std::min<std::size_t>(2048, tone.size() - at));
      auto ready = (*stretch)->process(piece);
      ASSERT_TRUE(ready);
      out.insert(out.end(), ready->begin(), ready->end());
    }
    const double seconds = static_cast<double>(out.size()) / 2 / kRate;
    // The filters keep their last window back (no end is signalled): a little short, never long.
    EXPECT_NEAR(seconds, 2.0 / c.rate, std::max(0.1, 0.04 * 2.0 / c.rate)) << rawText(c.pitch) << " " << c.rate;
    EXPECT_LE(seconds, 2.0 / c.rate + 0.01);
    EXPECT_NEAR(frequencyOf(out), c.frequency, c.frequency * 0.01) << rawText(c.pitch) << " " << c.rate;
  }
  EXPECT_FALSE(TimeStretch::make(TimePitch::spectral, 0, kRate, 2));
}

}  // namespace
}  // namespace tamsel::player
