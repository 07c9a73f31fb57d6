#include "engine/timing/timing_decode.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tamsel::engine {
namespace {

using Spans = std::vector<std::pair<int, int>>;
using Word = std::vector<std::vector<float>>;  // {start row, end row}
constexpr float inf = std::numeric_limits<float>::infinity();

std::optional<Spans> decode(const std::vector<Word>& words, std::optional<std::vector<int>> runs = std::nullopt) {
  return TimingDecode::monotoneSpans(words, TimingDecode::zeroSpanPenalty, runs);
}

TEST(MonotoneSpans, PenaltyAndTiesAndOrder) {
  struct Case {
    const char* what;
    std::vector<Word> words;
    std::optional<std::vector<int>> runs;
    Spans expected;
  };
  const std::vector<Case> cases = {
      {"one frame beats every longer span by more than the penalty",
       {{{0, 5, 0, 0}, {0, 5, 0, 0}}}, std::nullopt, {{1, 1}}},
      {"a longer span within the penalty wins",
       {{{0, 5, 0, 0}, {0, 5, 4, 0}}}, std::nullopt, {{1, 2}}},
      {"exactly the penalty apart: the earlier end wins the tie",
       {{{0, 5, 0, 0}, {0, 5, 3, 0}}}, std::nullopt, {{1, 1}}},
      {"the second word starts no earlier than the first ends",
       {{{0, 9, 0, 0, 0, 0}, {0, 0, 0, 9, 0, 0}}, {{0, 0, 8, 0, 0, 0}, {0, 0, 0, 0, 9, 0}}},
       std::nullopt, {{1, 3}, {3, 4}}},
      {"without runs the word spans frames 1 to 2",
       {{{0, 5, 0, 0}, {0, 0, 5, 0}}}, std::nullopt, {{1, 2}}},
      {"with runs it stays within one run (the earlier end of two equal ones)",
       {{{0, 5, 0, 0}, {0, 0, 5, 0}}}, std::vector<int>{0, 0, 1, 1}, {{1, 1}}},
      {"equal starts for one end: the earliest start",
       {{{1, 1, -10}, {-10, -10, 5}}}, std::nullopt, {{0, 2}}},
      {"equal ends of the last word: the earliest end",
       {{{5, -10, -10}, {-10, 3, 3}}}, std::nullopt, {{0, 1}}},
      {"equal ends of the previous word: the latest, shared with the next start",
       {{{5, -10, -10, -10}, {-10, 3, 3, -10}}, {{-10, -10, 4, -10}, {-10, -10, -10, 6}}},
       std::nullopt, {{0, 2}, {2, 3}}},
      {"masked frames are avoided",
       {{{-inf, 1, 0, -inf}, {-inf, 0, 1, -inf}}}, std::nullopt, {{1, 2}}},
  };
  for (const Case& c : cases) {
    auto spans = decode(c.words, c.runs);
    ASSERT_TRUE(spans.has_value()) << c.what;
    EXPECT_EQ(*spans, c.expected) << c.what;
  }
}

TEST(MonotoneSpans, EmptyAndHopelessInputs) {
  EXPECT_EQ(decode({}), Spans{});
  EXPECT_EQ(decode({Word{}}), Spans{});
  const std::vector<float> masked(5, -inf);
  EXPECT_EQ(decode({{masked, masked}, {masked, masked}}), std::nullopt);
  const std::vector<float> nan(3, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(decode({{nan, nan}}), std::nullopt);
  // Only frames of different runs score: no word can start and end in one run.
  EXPECT_EQ(decode({{{1, -inf}, {-inf, 1}}}, std::vector<int>{0, 1}), std::nullopt);
}

// Every assignment of frames to the words, scored in double: the decoder's total must be the best.
double bestTotalByEnumeration(const std::vector<Word>& words, const std::optional<std::vector<int>>& runs, int frames) {
  double best = -inf;
  std::function<void(std::size_t, int, double)> walk = [&](std::size_t w, int from, double total) {
    if (w == words.size()) {
      best = std::max(best, total);
      return;
    }
    for (int s = from; s < frames; ++s) {
      for (int e = s; e < frames; ++e) {
        if (runs && (*runs)[static_cast<std::size_t>(s)] != (*runs)[static_cast<std::size_t>(e)]) continue;
        double score = double(words[w][0][static_cast<std::size_t>(s)]) + words[w][1][static_cast<std::size_t>(e)];
        if (s == e) score -= TimingDecode::zeroSpanPenalty;
        walk(w + 1, e, total + score);
      }
    }
  };
  walk(0, 0, 0.0);
  return best;
}

TEST(MonotoneSpans, RandomWordsReachTheBestTotalUnderTheConstraints) {
  std::mt19937 random(17);
  std::uniform_int_distribution<int> value(-6, 6), frameCount(1, 7), wordCount(1, 3), run(0, 2);
  for (int trial = 0; trial < 400; ++trial) {
    const int frames = frameCount(random);
    std::vector<bool> maskedFrame(static_cast<std::size_t>(frames));
    for (std::size_t f = 0; f < maskedFrame.size(); ++f) maskedFrame[f] = value(random) > 4;
    std::vector<Word> words(static_cast<std::size_t>(wordCount(random)));
    for (Word& word : words) {
      word.assign(2, std::vector<float>(static_cast<std::size_t>(frames)));
      for (auto& row : word)
        for (std::size_t f = 0; f < row.size(); ++f) row[f] = maskedFrame[f] ? -inf : float(value(random));
    }
    std::optional<std::vector<int>> runs;
    if (trial % 2 == 1) {
      runs.emplace();
      int current = 0;
      for (int f = 0; f < frames; ++f) runs->push_back(current += run(random) == 0);
    }
    const double expected = bestTotalByEnumeration(words, runs, frames);
    auto spans = decode(words, runs);
    if (!std::isfinite(expected)) {
      EXPECT_EQ(spans, std::nullopt) << "trial " << trial;
      continue;
    }
    ASSERT_TRUE(spans.has_value()) << "trial " << trial;
    ASSERT_EQ(spans->size(), words.size());
    double total = 0;
    int previousEnd = 0;
    for (std::size_t w = 0; w < words.size(); ++w) {
      auto [s, e] = (*spans)[w];
      ASSERT_LE(previousEnd, s) << "trial " << trial;
      ASSERT_LE(s, e) << "trial " << trial;
      ASSERT_LT(e, frames) << "trial " << trial;
      if (runs) {
        ASSERT_EQ((*runs)[static_cast<std::size_t>(s)], (*runs)[static_cast<std::size_t>(e)]) << "trial " << trial;
      }
      total += double(words[w][0][static_cast<std::size_t>(s)]) + words[w][1][static_cast<std::size_t>(e)] -
               (s == e ? TimingDecode::zeroSpanPenalty : 0.0f);
      previousEnd = e;
    }
    EXPECT_EQ(total, expected) << "trial " << trial;
  }
}

}  // namespace
}  // namespace tamsel::engine
