#include "swipe/synth.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "swipe/tests/swipe_test_support.h"

namespace tamsel::swipe {
namespace {

using testing::kGeometry;

// A finger without scatter, tremor or bias: it reaches each key centre exactly.
SynthStyle steadyStyle() {
  SynthStyle s;
  s.aimSigma = 0;
  s.overlap = 0.2f;
  s.fittsA = 0.06f;
  s.fittsB = 0.1f;
  s.overshootP = 0;
  s.overshootFrac = 0.25f;
  s.tremorSigma = 0;
  s.tremorRho = 0.9f;
  s.startDwell = 0.05f;
  s.doubleDwell = 0.1f;
  s.biasX = 0;
  s.biasY = 0;
  s.endAimScale = 1.5f;
  s.overshootReturn = 1;
  return s;
}

Vec2 centerOf(char letter) { return kGeometry.keys[static_cast<std::size_t>(letter - 'a')]->center(); }

std::vector<TracePoint> traceOf(std::string_view word, const SynthStyle& style, std::uint64_t seed) {
  SplitMix64 random(seed);
  return Synth::trace(word, kGeometry, style, random).value_or(std::vector<TracePoint>{});
}

// The published SplitMix64 outputs for seed 0 (checked against a python3 transcription of the step).
TEST(SplitMix64, ReferenceSequenceForSeedZero) {
  SplitMix64 random(0);
  const std::uint64_t expected[] = {0xe220a8397b1dcdafull, 0x6e789e6aa1b965f4ull, 0x06c45d188009454full,
                                    0xf88bb8a8724c81ecull, 0x1b39896a51a8749bull};
  for (const std::uint64_t value : expected) EXPECT_EQ(random.next(), value);
}

TEST(Synth, DrawsStayInTheirRanges) {
  SplitMix64 random(42);
  for (int i = 0; i < 2000; ++i) {
    const float u = Synth::uniform(random);
    EXPECT_GE(u, 0.0f);
    EXPECT_LT(u, 1.0f);
    const float c = Synth::uniformClosed(random, -0.15f, 0.15f);
    EXPECT_GE(c, -0.15f);
    EXPECT_LE(c, 0.15f);
  }
  const SynthStyle style = SynthStyle::random(random);
  EXPECT_GE(style.tremorRho, 0.85f);
  EXPECT_LE(style.tremorRho, 0.97f);
  EXPECT_GE(style.endAimScale, 1.0f);
  EXPECT_LE(style.endAimScale, 2.5f);
}

TEST(Synth, ReproducibleFromASeedAndContinuingTheSequence) {
  SplitMix64 styleRandom(7);
  const SynthStyle style = SynthStyle::random(styleRandom);
  EXPECT_EQ(traceOf("hello", style, 1), traceOf("hello", style, 1));
  SplitMix64 random(1);
  const auto first = Synth::trace("hello", kGeometry, style, random);
  const auto second = Synth::trace("hello", kGeometry, style, random);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // Characters without keys are skipped: the same two keys, the same draws, the same trace.
  EXPECT_EQ(traceOf("ab", style, 3), traceOf("a-b", style, 3));
  EXPECT_EQ(traceOf("ab", style, 3), traceOf("a1b", style, 3));
  for (const char* word : {"a", "aa", "1", ""}) {
    SplitMix64 r(3);
    EXPECT_FALSE(Synth::trace(word, kGeometry, style, r).has_value()) << word;
  }
}

TEST(Synth, SamplesAt120HzFromTheFirstKeyToTheLast) {
  const auto points = traceOf("quiz", steadyStyle(), 5);
  ASSERT_GT(points.size(), 10u);
  EXPECT_EQ(points.front().t, 0.0);
  EXPECT_NEAR(points.front().x, centerOf('q').x, 1e-3);
  EXPECT_NEAR(points.front().y, centerOf('q').y, 1e-3);
  EXPECT_NEAR(points.back().x, centerOf('z').x, 1e-3);
  EXPECT_NEAR(points.back().y, centerOf('z').y, 1e-3);
  for (std::size_t i = 1; i < points.size(); ++i) EXPECT_NEAR(points[i].t - points[i - 1].t, 1.0 / 120, 1e-5);
}

TEST(Synth, OvershootDoubledLettersAndTremorDraws) {
  SynthStyle style = steadyStyle();
  style.overshootP = 1;
  style.overshootReturn = 1;
  const auto back = traceOf("quiz", style, 5);
  EXPECT_NEAR(back.back().x, centerOf('z').x, 1e-3);  // the whole overshoot taken back
  style.overshootReturn = 0.3f;
  const auto beyond = traceOf("quiz", style, 5);
  // 70 % of the overshoot (a quarter of the stroke i → z) remains beyond z.
  const float expected = centerOf('z').x + 0.7f * 0.25f * (centerOf('z').x - centerOf('i').x);
  EXPECT_NEAR(beyond.back().x, expected, 1e-2);

  // A doubled last letter: the same points, then doubleDwell more seconds of samples.
  const auto single = traceOf("ad", steadyStyle(), 9);
  const auto doubled = traceOf("add", steadyStyle(), 9);
  ASSERT_GT(doubled.size(), single.size());
  EXPECT_TRUE(std::equal(single.begin(), single.end(), doubled.begin()));
  EXPECT_NEAR(static_cast<double>(doubled.size() - single.size()) / 120.0, 0.1, 2.0 / 120);

  // Tremor off still draws its normal values: the generator ends in the same state.
  SynthStyle trembling = steadyStyle();
  trembling.tremorSigma = 0.03f;
  SplitMix64 calm(11), shaky(11);
  const auto still = Synth::trace("quiz", kGeometry, steadyStyle(), calm);
  const auto shaken = Synth::trace("quiz", kGeometry, trembling, shaky);
  EXPECT_EQ(calm.state, shaky.state);
  EXPECT_NE(*still, *shaken);
}

// A style from a file may carry any durations: a trace that would last past ten minutes is empty
// (the 32-bit clock would stop advancing before its end).
TEST(Synth, EndlessStylesGiveEmptyTraces) {
  SynthStyle slow = steadyStyle();
  slow.fittsA = 1e30f;
  SplitMix64 random(1);
  const auto points = Synth::trace("quiz", kGeometry, slow, random);
  ASSERT_TRUE(points.has_value());
  EXPECT_TRUE(points->empty());
  slow.fittsA = -1;
  SplitMix64 again(1);
  EXPECT_TRUE(Synth::trace("quiz", kGeometry, slow, again)->empty());
}

TEST(SynthStyle, JSONRequiresAll14Keys) {
  SplitMix64 random(2);
  const SynthStyle style = SynthStyle::random(random);
  auto text = style.encode();
  ASSERT_TRUE(text.has_value());
  auto back = SynthStyle::decode(*text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, style);
  auto json = nlohmann::json::parse(*text);
  EXPECT_EQ(json.size(), 14u);
  json["extra"] = 1;
  EXPECT_TRUE(SynthStyle::decode(json.dump()).has_value());
  json.erase("overshootReturn");
  EXPECT_EQ(SynthStyle::decode(json.dump()).error().kind, protocol::DecodeError::Kind::keyNotFound);
}

}  // namespace
}  // namespace tamsel::swipe
