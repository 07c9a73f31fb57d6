#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "player/cast/cast_captions_composition.h"
#include "player/cast/tests/local_media_fixtures.h"

namespace tamsel::player {
namespace {

using Cues = std::vector<AirPlaySubtitleCue>;
using testing::cue;

std::expected<Cues, CastCompositionError> compose(const Cues& primary, const Cues& secondary, double lower, double upper) {
  return composeAirPlayCaptions(primary, secondary, {lower, upper});
}
bool limited(const std::expected<Cues, CastCompositionError>& out) {
  return !out && out.error() == CastCompositionError(AirPlayGeneratedCaptionsFailure::resourceLimit);
}

TEST(CastCaptionComposition, TheEdgeCases) {
  struct Case {
    const char* what;
    Cues primary;
    Cues secondary;
    double lower, upper;
    Cues expected;
  };
  const std::string twoSpaces = "  ";
  const std::vector<Case> cases{
      {"one cue", {cue(2, 5, "Hello")}, {}, 0, 6, {cue(2, 5, "Hello")}},
      {"not clipped to the interval", {cue(4, 8, "A")}, {}, 6, 12, {cue(4, 8, "A")}},
      {"overlaps within a lane", {cue(0, 6, "A"), cue(3, 9, "B")}, {}, 0, 7, {cue(0, 3, "A"), cue(3, 6, "A\nB"), cue(6, 9, "B")}},
      {"a last span outside", {cue(0, 6, "A"), cue(3, 9, "B")}, {}, 0, 6, {cue(0, 3, "A"), cue(3, 6, "A\nB")}},
      {"the secondary above the primary", {cue(0, 4, "Hola")}, {cue(1, 3, "Hello")}, 0, 4,
       {cue(0, 1, "Hola"), cue(1, 3, "Hello\nHola"), cue(3, 4, "Hola")}},
      {"identical texts that touch merge", {cue(0, 2, "Hi"), cue(2, 4, "Hi")}, {}, 0, 6, {cue(0, 4, "Hi")}},
      {"an empty span keeps them apart", {cue(0, 1, "A"), cue(2, 3, "A")}, {}, 0, 6, {cue(0, 1, "A"), cue(2, 3, "A")}},
      {"exactly touching", {cue(0, 2, "A"), cue(2.0, 3, "A")}, {}, 0, 6, {cue(0, 3, "A")}},
      {"almost touching", {cue(0, 2, "A"), cue(2.0000001, 3, "A")}, {}, 0, 6, {cue(0, 2, "A"), cue(2.0000001, 3, "A")}},
      {"blank text alone", {cue(0, 2, twoSpaces)}, {}, 0, 6, {}},
      {"blank text beside another", {cue(0, 2, twoSpaces), cue(1, 2, "B")}, {}, 0, 6, {cue(1, 2, "  \nB")}},
      {"bounds of the interval", {cue(0, 2, "before"), cue(6, 8, "after"), cue(3, 4, "in")}, {}, 2, 6, {cue(3, 4, "in")}},
      {"identical times in both lanes", {cue(1, 2, "P")}, {cue(1, 2, "S")}, 0, 6, {cue(1, 2, "S\nP")}},
      {"canonically equal texts merge", {cue(0, 1, "caf\u00e9"), cue(1, 2, "cafe\u0301")}, {}, 0, 6, {cue(0, 2, "caf\u00e9")}},
      {"a cue cut where another ends outside", {cue(0, 10, "A"), cue(2, 8, "B")}, {}, 6, 12, {cue(2, 8, "A\nB"), cue(8, 10, "A")}},
      {"a cue outside takes no part", {cue(0, 10, "A"), cue(8, 12, "B")}, {}, 0, 6, {cue(0, 10, "A")}},
  };
  for (const auto& c : cases) {
    const auto out = compose(c.primary, c.secondary, c.lower, c.upper);
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(*out, c.expected) << c.what;
  }
}

TEST(CastCaptionComposition, LimitsAndBadIntervals) {
  const Cues one{cue(0, 1, "A")};
  for (const auto& [lower, upper] : std::vector<std::pair<double, double>>{{5, 5}, {-1, 3}, {0, INFINITY}, {std::nan(""), 3}}) {
    EXPECT_TRUE(limited(compose(one, {}, lower, upper))) << lower << " " << upper;
  }
  const Cues many(10001, cue(100, 101, "x"));  // none overlaps the interval
  EXPECT_TRUE(limited(compose(many, {}, 0, 6)));
  EXPECT_TRUE(limited(compose({}, many, 0, 6)));
  EXPECT_TRUE(compose(Cues(10000, cue(100, 101, "x")), {}, 0, 6));
  const Cues heavy(65, cue(100, 101, std::string(16384, 'x')));  // over 1 MiB of input, all outside
  EXPECT_TRUE(limited(compose(heavy, {}, 0, 6)));
  Cues times;
  for (int i = 0; i < 10001; ++i) times.push_back(cue(i * 1e-3, i * 1e-3 + 5e-4, "t"));  // 20002 event times
  EXPECT_TRUE(limited(compose(times, {}, 0, 20)));
  // Lines that together pass 16384 bytes fail in the cue.
  const auto wide = compose({cue(0, 2, std::string(9000, 'a')), cue(1, 2, std::string(9000, 'b'))}, {}, 0, 6);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), CastCompositionError(AirPlaySubtitleFailure::resourceLimit));
}

TEST(CastCaptionComposition, TheResultNeverOverlapsAndShowsEveryActiveLine) {
  // A dense mix of both lanes (times in eighths: exact midpoints), checked against what is active
  // at each cue's midpoint.
  Cues primary, secondary;
  for (int i = 0; i < 200; ++i) {
    const double start = (i * 37 % 113) * 0.125;
    primary.push_back(cue(start, start + 0.5 + (i % 7) * 0.25, "p" + std::to_string(i)));
    if (i % 3 == 0) secondary.push_back(cue(start + 0.25, start + 1.125, "s" + std::to_string(i)));
  }
  const auto out = compose(primary, secondary, 2, 8);
  ASSERT_TRUE(out);
  for (std::size_t i = 1; i < out->size(); ++i) {
    EXPECT_LE((*out)[i - 1].end(), (*out)[i].start());
    if ((*out)[i - 1].end() == (*out)[i].start()) {
      EXPECT_NE((*out)[i - 1].text(), (*out)[i].text());
    }
  }
  for (const auto& shown : *out) {
    const double mid = (shown.start() + shown.end()) / 2;
    std::string expected;
    for (const Cues* lane : {&secondary, &primary}) {
      for (const auto& c : *lane) {
        if (c.start() <= mid && mid < c.end() && c.start() < 8 && 2 < c.end()) expected += (expected.empty() ? "" : "\n") + c.text();
      }
    }
    EXPECT_EQ(shown.text(), expected) << shown.start();
  }
}

}  // namespace
}  // namespace tamsel::player
