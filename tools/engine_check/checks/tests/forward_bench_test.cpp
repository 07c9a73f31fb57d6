#include "tools/engine_check/checks/forward_bench.h"

#include <gtest/gtest.h>

#include "mx/testing/random_parameters.h"

namespace tamsel::engine {
namespace {

using A = ForwardAblation;

std::vector<int64_t> range(int64_t from, int64_t to) {
  std::vector<int64_t> v;
  for (int64_t s = from; s <= to; ++s) v.push_back(s);
  return v;
}

// Head size 128 for the ring kernel; the attention (2 × 128) wider than the stream (128), as at 0.6B.
std::shared_ptr<Qwen3Decoder> tinyDecoder(int64_t hidden = 128) {
  auto d = std::make_shared<Qwen3Decoder>(Qwen3DecoderConfig{hidden, 2, 2, 1, 128, 96, 64, 1e-6f, 10000.0f, true});
  mx::testing::randomize(*d, 11);
  return d;
}

TEST(ForwardBench, WriteSlotsFollowTheRowCount) {
  auto d = tinyDecoder();
  {
    BenchCache b = benchCache(*d, RingLayout::standard, mx::float32, 8, 30);
    const int64_t textStart = RingLayout::standard.textBase();
    EXPECT_EQ(b.writeSlots, range(textStart + 30, textStart + 37));
    EXPECT_EQ(b.cache->textCount, 38);
    EXPECT_EQ(b.cache->audioCount(), 104);
    EXPECT_EQ(b.cache->audioWriteIndex(), 104);
  }
  {
    BenchCache b = benchCache(*d, RingLayout(4, 104, 6, 3, 64), mx::float32, 24, 30);
    std::vector<int64_t> expected = range(97, 107);
    for (int64_t s : range(108, 116)) expected.push_back(s);
    for (int64_t s : range(147, 150)) expected.push_back(s);
    EXPECT_EQ(b.writeSlots, expected);
    EXPECT_EQ(b.cache->textCount, 34);
    for (int64_t s : b.writeSlots) EXPECT_NE(b.cache->logMap[size_t(s)], -1) << s;
  }
}

TEST(ForwardBench, WhatFitsTheStandardRing) {
  // 45 text slots; from 12 rows on, 9 bridge and task-prefix rows, rows / 6 text rows and the rest
  // audio rows within 104.
  struct Case {
    int64_t rows, textKept;
    bool fits;
  };
  const Case cases[] = {{1, 30, true},    {11, 34, true},   {11, 35, false},  {12, 30, true},
                        {120, 25, true},  {120, 26, false}, {135, 0, true},   {136, 0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(benchCacheFits(RingLayout::standard, c.rows, c.textKept), c.fits) << c.rows << " rows, " << c.textKept;
}

TEST(ForwardBench, TimesTheLastItersPassesAndTakesTheUpperMedian) {
  // Pass i takes durations[i] seconds on the test's clock.
  const std::vector<double> durations{9, 9, 9, 4, 1, 3, 2};
  double now = 0;
  size_t pass = 0;
  bool inPass = false;
  const double median = timedMedian(
      4, 3, [&] { inPass = true; },
      [&] {
        if (inPass) {
          now += durations[pass++];
          inPass = false;
        }
        return now;
      });
  EXPECT_EQ(pass, 7u);
  EXPECT_EQ(median, 3);  // sorted 1 2 3 4: index 2
  EXPECT_EQ(upperMedian({5, 1, 3}), 3);
  EXPECT_EQ(upperMedian({}), 0);
}

// Every full-work path computes the same forward as the decoder's own, on a fresh cache each time. Each
// case has a slot count of its own, so that the combined path starts from a fresh stacked cache.
TEST(ForwardBench, FullWorkPathsAgreeWithTheProductionForward) {
  int64_t textSlots = 20;
  for (int64_t hidden : {128, 256}) {
    auto d = tinyDecoder(hidden);
    for (int64_t rows : {1, 4, 14}) {
      const RingLayout layout(2, 12, 2, 1, textSlots++);
      const mx::array input =
          mx::random::normal({1, int32_t(rows), int32_t(hidden)}, mx::float32, 0, 0.1f, mx::random::key(rows));
      auto run = [&](A ablate) {
        BenchCache b = benchCache(*d, layout, mx::float32, rows, 3);
        // A cache whose off-path slots hold something to attend to.
        for (size_t l = 0; l < b.cache->layers.size(); ++l) {
          const mx::Shape shape = b.cache->layers[l].keys.shape();
          b.cache->layers[l] = {mx::random::normal(shape, mx::float32, mx::random::key(100 + l)),
                                mx::random::normal(shape, mx::float32, mx::random::key(200 + l))};
        }
        return benchRun(*d, input, b.writeSlots, *b.cache, ablate);
      };
      const mx::array reference = run(A::prod);
      const int64_t width = rows == 1 ? 64 : hidden;
      ASSERT_EQ(reference.shape(), (mx::Shape{1, 1, int32_t(width)}));
      std::vector<A> paths{A{}, A::offPath, A::combined, A::scatterKV, A::maskCast, A::ringAttention, A::resNorm};
      if (rows <= 11) paths.push_back(A::fused);
      for (A path : paths) {
        const mx::array out = run(path);
        ASSERT_EQ(out.shape(), reference.shape()) << path.text() << " rows " << rows;
        EXPECT_TRUE(mx::allclose(out, reference, 1e-4, 1e-5).item<bool>())
            << path.text() << " rows " << rows << " hidden " << hidden;
      }
      EXPECT_EQ(run(A{A::verify}).shape(), (mx::Shape{1, int32_t(rows), int32_t(hidden)}));
      EXPECT_TRUE(mx::allclose(run(A{A::verify}), run(A{A::prod, A::verify}), 1e-4, 1e-4).item<bool>());
      if (rows == 1) {
        EXPECT_EQ(run(A::lmHead).shape(), (mx::Shape{1, 1, int32_t(hidden)}));
      }
    }
  }
}

TEST(ForwardBench, EverySkipRunsAtBothWidths) {
  for (int64_t hidden : {128, 256}) {
    auto d = tinyDecoder(hidden);
    for (const auto& [name, member] : A::names) {
      if (member == A::combined || member == A::verify) continue;
      const double seconds = benchForward(*d, RingLayout(2, 12, 2, 1, 16), mx::float32, 4, 3, member, 1, 0);
      EXPECT_GE(seconds, 0) << name;
    }
  }
}

TEST(ForwardBench, CombinedCacheIsKeptUntilTheSlotCountChanges) {
  auto d = tinyDecoder();
  benchForward(*d, RingLayout(2, 12, 2, 1, 16), mx::float32, 1, 3, A::combined, 1, 0);
  ASSERT_TRUE(combinedCache().has_value());
  EXPECT_EQ(combinedCache()->shape(), (mx::Shape{2, 2, 1, 34, 128}));
  const mx::array first = *combinedCache();
  benchForward(*d, RingLayout(2, 12, 2, 1, 16), mx::float32, 1, 3, A::combined, 1, 0);
  // Reused: the second call wrote its one row into the same array, the rest untouched.
  EXPECT_EQ(combinedCache()->shape(), first.shape());
  benchForward(*d, RingLayout(2, 40, 2, 1, 16), mx::float32, 1, 3, A::combined, 1, 0);
  EXPECT_EQ(combinedCache()->shape(), (mx::Shape{2, 2, 1, 62, 128}));
}

TEST(ForwardBench, VerifyTakesTokensAndRestoresTheFusedSettings) {
  auto d = tinyDecoder();
  d->fusedRingAttention = false;
  d->fusedResidualNorm = true;
  EXPECT_GE(benchForward(*d, RingLayout(2, 12, 2, 1, 16), mx::float32, 4, 3,
                         A{A::ringAttention, A::verify}, 2, 1),
            0);
  EXPECT_FALSE(d->fusedRingAttention);
  EXPECT_TRUE(d->fusedResidualNorm);
}

}  // namespace
}  // namespace tamsel::engine
