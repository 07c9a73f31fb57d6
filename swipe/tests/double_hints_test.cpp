// Double-letter hints: visits measured on timed traces over the real keyboard, the strength ramps,
// doubled keys of spellings, and the bonus with its stable re-sort.
#include "swipe/double_hints.h"

#include <gtest/gtest.h>

#include "swipe/swipe_decoder.h"
#include "swipe/tests/swipe_test_support.h"

namespace tamsel::swipe {
namespace {

using testing::kGeometry;

constexpr int kT = 't' - 'a', kE = 'e' - 'a', kR = 'r' - 'a', kW = 'w' - 'a';

TracePoint at(char letter, double t, float dx = 0, float dy = 0) {
  const Vec2 c = kGeometry.keys[static_cast<std::size_t>(letter - 'a')]->center();
  return {c.x + dx, c.y + dy, t};
}

TEST(DoubleHintsTest, DegenerateTracesHaveNoVisits) {
  const DoubleHints::Params params;
  const std::vector<std::vector<TracePoint>> traces = {
      {at('w', 0), at('w', 1)},                                      // two points
      {at('w', 0), at('w', 1), at('w', 2, kGeometry.keyWidth)},      // path of one key width
      {at('q', 0), at('w', 0), at('e', 0), at('e', 0), at('r', 0)},  // no time passes
  };
  for (const auto& trace : traces) EXPECT_TRUE(DoubleHints::visits(trace, kGeometry, params).empty());
}

TEST(DoubleHintsTest, VisitsAreRunsOfTwoOrMorePointsOnOneKey) {
  const DoubleHints::Params params;
  const float far = kGeometry.keyWidth;  // off every key centre by more than half a key width
  // w once, e twice, then away and back on e, a long rest on r, t once.
  const std::vector<TracePoint> trace = {at('w', 0.0), at('e', 0.1), at('e', 0.2), at('e', 0.3, 0, far), at('e', 0.4),
                                         at('e', 0.5), at('r', 0.6), at('r', 1.6), at('t', 1.7)};
  float path = 0;
  for (std::size_t i = 1; i < trace.size(); ++i)
    path += Vec2{trace[i].x, trace[i].y}.distance(Vec2{trace[i - 1].x, trace[i - 1].y});
  const float tpk = 1.7f / (path / kGeometry.keyWidth);

  const auto visits = DoubleHints::visits(trace, kGeometry, params);
  ASSERT_EQ(visits.size(), 3u);
  EXPECT_EQ(visits[0].key, kE);
  EXPECT_EQ(visits[1].key, kE);
  EXPECT_EQ(visits[2].key, kR);
  EXPECT_NEAR(visits[2].dwell, 1.0f / tpk, 1e-4);
  EXPECT_NEAR(visits[0].loop, 0, 1e-6);
  EXPECT_NEAR(visits[2].strength, DoubleHints::strength(1.0f / tpk, 0, params), 1e-6);
  EXPECT_GT(visits[2].strength, visits[0].strength);

  const auto hints = DoubleHints::hints(trace, kGeometry, params);
  EXPECT_FALSE(hints.contains(kW));  // a single point
  EXPECT_FALSE(hints.contains(kT));
  ASSERT_TRUE(hints.contains(kR));
  EXPECT_EQ(hints.at(kR), visits[2].strength);
}

TEST(DoubleHintsTest, ALoopOnAKeyIsMeasuredBeyondItsChord) {
  const DoubleHints::Params params;
  const float r = kGeometry.keyWidth * 0.3f;
  // Quick moves, then a square loop on t (4 sides of r·√2 walked, chord 0).
  const std::vector<TracePoint> trace = {
      at('q', 0),          at('w', 0.01),        at('e', 0.02),        at('r', 0.03),       at('t', 0.04, r, 0),
      at('t', 0.05, 0, r), at('t', 0.06, -r, 0), at('t', 0.07, 0, -r), at('t', 0.08, r, 0), at('y', 0.09)};
  const auto visits = DoubleHints::visits(trace, kGeometry, params);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].key, kT);
  EXPECT_NEAR(visits[0].loop, 4 * r * std::sqrt(2.0f) / kGeometry.keyWidth, 1e-4);
  EXPECT_GT(DoubleHints::hints(trace, kGeometry, params).at(kT), 0.5f);
}

TEST(DoubleHintsTest, StrengthRampsAndEqualBounds) {
  DoubleHints::Params params;
  struct Case {
    float dwell, loop, strength;
  };
  for (const Case c : {Case{3, 0, 0.5f}, Case{1, 1.0f, 0.5f}, Case{5, 0, 1}, Case{2, 0.6f, 0}, Case{0, 9, 1}})
    EXPECT_NEAR(DoubleHints::strength(c.dwell, c.loop, params), c.strength, 1e-6) << c.dwell << " " << c.loop;
  params.dwellHi = params.dwellLo;
  params.loopHi = params.loopLo;
  EXPECT_EQ(DoubleHints::strength(2.01f, 0, params), 1);
  EXPECT_EQ(DoubleHints::strength(2.0f, 0, params), 0);
  EXPECT_EQ(DoubleHints::strength(0, 0.61f, params), 1);
  EXPECT_EQ(DoubleHints::strength(0, 0.6f, params), 0);
}

TEST(DoubleHintsTest, DoubledKeysOfSpellings) {
  using Keys = std::set<std::int64_t>;
  const auto k = [](char c) { return static_cast<std::int64_t>(c - 'a'); };
  EXPECT_EQ(DoubleHints::doubledKeys("letter"), Keys{k('t')});
  EXPECT_EQ(DoubleHints::doubledKeys("BOOKKEEPER"), (Keys{k('o'), k('k'), k('e')}));
  EXPECT_EQ(DoubleHints::doubledKeys("e\u00E9"), Keys{k('e')});
  EXPECT_EQ(DoubleHints::doubledKeys("co-op"), Keys{});
  // æ counts as its first letter, a.
  EXPECT_EQ(DoubleHints::doubledKeys("\u00E6a"), Keys{k('a')});
  EXPECT_EQ(DoubleHints::doubledKeys("e\u00E6e"), Keys{});
}

TEST(DoubleHintsTest, ApplyAddsTheBonusAndResortsStably) {
  const DoubleHints::Params params;
  const auto list = [] {
    return std::vector<Candidate>{{"leter", 0, -1.0f}, {"letter", 1, -1.8f}, {"later", 2, -1.2f}};
  };
  auto unsorted = std::vector<Candidate>{{"b", 0, -5}, {"a", 1, -1}};
  EXPECT_FALSE(DoubleHints::apply({}, unsorted, params));
  EXPECT_EQ(unsorted.front().word, "b");

  auto strong = list();
  EXPECT_TRUE(DoubleHints::apply({{kT, 0.5f}}, strong, params));
  EXPECT_EQ(strong[0].word, "letter");
  EXPECT_NEAR(strong[0].score, -0.8f, 1e-6);
  EXPECT_EQ(strong[1].score, -1.0f);  // no doubled letter
  EXPECT_EQ(strong[2].word, "later");

  auto weak = list();
  EXPECT_FALSE(DoubleHints::apply({{kT, 0.1f}, {kE, 1}}, weak, params));  // e is not doubled in these
  EXPECT_EQ(weak[0].word, "leter");
  EXPECT_NEAR(weak[2].score, -1.6f, 1e-6);

  auto tie = std::vector<Candidate>{{"leter", 0, -1.0f}, {"letter", 1, -2.0f}};
  EXPECT_FALSE(DoubleHints::apply({{kT, 0.5f}}, tie, params));  // equal scores keep their order
  EXPECT_EQ(tie[0].word, "leter");
}

}  // namespace
}  // namespace tamsel::swipe
