#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "mx/mx.h"

namespace tamsel::mx {
namespace {

TEST(Dtype, PromotionFollowsMlxTable) {
  EXPECT_EQ(promote_types(bfloat16, float32), float32);
  EXPECT_EQ(promote_types(float16, bfloat16), float32);
  EXPECT_EQ(promote_types(bfloat16, int32), bfloat16);
  EXPECT_EQ(promote_types(uint64, int8), float32);
  EXPECT_EQ(promote_types(uint32, int8), int64);
  EXPECT_EQ(promote_types(uint8, int8), int16);
  EXPECT_EQ(promote_types(bool_, uint8), uint8);
  EXPECT_EQ(promote_types(int32, float16), float16);
  EXPECT_EQ(dtype_name(bfloat16), "bfloat16");
  EXPECT_TRUE(issubdtype(bfloat16, floating));
  EXPECT_TRUE(issubdtype(uint8, integer));
  EXPECT_FALSE(issubdtype(int32, floating));
}

TEST(Dtype, HalfConversionsRoundToNearestEven) {
  EXPECT_EQ(bfloat16_t(1.00390625f).bits, bfloat16_t(1.0f).bits);
  EXPECT_EQ(float(bfloat16_t(1.01171875f)), 1.015625f);
  EXPECT_EQ(float(bfloat16_t(1.005859375f)), 1.0078125f);
  EXPECT_EQ(bfloat16_t(std::nanf("")).bits, 0x7fc0);
  EXPECT_EQ(float(float16_t(65504.0f)), 65504.0f);
  EXPECT_TRUE(std::isinf(float(float16_t(65520.0f))));
  EXPECT_EQ(float(float16_t(5.9604644775390625e-08f)), 5.9604644775390625e-08f);
}

TEST(Array, CopiesShareIdentityAndResultsDoNot) {
  array a({1.0f, 2.0f, 3.0f});
  array b = a;
  EXPECT_EQ(a.id(), b.id());
  array c = a + 0.0f;
  EXPECT_NE(c.id(), a.id());
  EXPECT_EQ(c.to_vector<float>(), (std::vector<float>{1, 2, 3}));
}

TEST(Array, WritesCopyWhenTheBufferIsShared) {
  array a = arange(6.0f, float32);
  array full_view = a[colon];
  array b = a;
  assign(b, {Index(int64_t(0))}, array(10.0f));
  EXPECT_EQ(b[0].item<float>(), 10.0f);
  EXPECT_EQ(a[0].item<float>(), 0.0f);
  EXPECT_EQ(full_view[0].item<float>(), 0.0f);
  EXPECT_NE(a.id(), b.id());
}

TEST(Array, InPlaceWhenUnique) {
  array a = zeros({4, 3});
  const void* before = a.raw_data();
  std::uintptr_t id = a.id();
  assign(a, {Index(int64_t(1)), Index(colon)}, array(2.0f));
  EXPECT_EQ(a.raw_data(), before);
  EXPECT_EQ(a.id(), id);
  a = slice_update(std::move(a), ones({1, 3}), {2, 0}, {3, 3});
  EXPECT_EQ(a.raw_data(), before);
  EXPECT_EQ(sum(a).item<float>(), 9.0f);
}

TEST(Array, ViewsShareBuffersAndKeepGeometry) {
  array a = reshape(arange(24, float32), {2, 3, 4});
  array t = transpose(a, {2, 0, 1});
  EXPECT_EQ(t.shape(), (Shape{4, 2, 3}));
  EXPECT_FALSE(t.flags().row_contiguous);
  EXPECT_EQ(t.buffer(), a.buffer());
  EXPECT_EQ((t[1, 1, 2].item<float>()), 21.0f);
  array c = contiguous(t);
  EXPECT_TRUE(c.flags().row_contiguous);
  EXPECT_EQ(c.to_vector<float>(), t.to_vector<float>());
  array r = reshape(t, {4, 6});
  EXPECT_EQ(r.to_vector<float>(), c.to_vector<float>());
}

TEST(Array, SlicingWithNegativeIndicesEllipsisAndNewAxis) {
  array a = reshape(arange(24, int32), {2, 3, 4});
  EXPECT_EQ((a[-1, -1, -1].item<int>()), 23);
  EXPECT_EQ((a[ellipsis, -1].shape()), (Shape{2, 3}));
  EXPECT_EQ((a[ellipsis, -1].to_vector<int>()), (std::vector<int>{3, 7, 11, 15, 19, 23}));
  EXPECT_EQ((a[0, range(-2, 3)].to_vector<int>()), (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ((a[newaxis, 1].shape()), (Shape{1, 3, 4}));
  EXPECT_EQ((a[1, 2, Slice(std::nullopt, std::nullopt, -1)].to_vector<int>()), (std::vector<int>{23, 22, 21, 20}));
  EXPECT_EQ((a[0, 0, range(0, 4, 2)].to_vector<int>()), (std::vector<int>{0, 2}));
  EXPECT_EQ((a[0, array({2, 0}, int32)].shape()), (Shape{2, 4}));
  EXPECT_THROW((a[0, 0, 0, 0]), Error);
  EXPECT_THROW(a[5], Error);
}

TEST(Array, ViewReinterpretsBytes) {
  array codes = array({0x21u, 0x43u, 0x65u, 0x87u, 0x01u, 0x02u, 0x03u, 0x04u}, {2, 4}, uint8);
  array words = view(codes, uint32);
  EXPECT_EQ(words.shape(), (Shape{2, 1}));
  EXPECT_EQ(words.to_vector<uint32_t>(), (std::vector<uint32_t>{0x87654321u, 0x04030201u}));
  array bits = array({uint16_t(0x3f80), uint16_t(0xc000)}, uint16);
  EXPECT_EQ(view(bits, bfloat16).to_vector<float>(), (std::vector<float>{1.0f, -2.0f}));
  EXPECT_THROW(view(array({1, 2, 3}, uint8), uint32), Error);
}

TEST(Memory, ReportsBytesHeldAndCache) {
  clear_cache();
  size_t before = get_active_memory();
  {
    array big = zeros({1 << 20}, float32);
    EXPECT_GE(get_active_memory(), before + (4u << 20));
    EXPECT_GE(get_peak_memory(), before + (4u << 20));
  }
  EXPECT_EQ(get_active_memory(), before);
  EXPECT_GE(get_cache_memory(), 4u << 20);
  clear_cache();
  EXPECT_EQ(get_cache_memory(), 0u);
  size_t previous = set_cache_limit(0);
  { array big = zeros({1 << 20}, float32); }
  EXPECT_EQ(get_cache_memory(), 0u);
  set_cache_limit(previous);
}

TEST(Transforms, EvalAndCompileCostNothing) {
  array a = ones({3});
  eval(a);
  async_eval({a});
  auto f = compile([](const std::vector<array>& x) { return std::vector<array>{x[0] * 2.0f}; });
  EXPECT_EQ(f({a})[0].to_vector<float>(), (std::vector<float>{2, 2, 2}));
}

TEST(Threads, ParallelLoopsCoverEveryIndexOnce) {
  std::vector<int> hits(100000, 0);
  parallel_for(100000, 1000, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) hits[i] += 1;
  });
  for (int h : hits) ASSERT_EQ(h, 1);
  // Nested loops run inline instead of waiting on the pool.
  std::atomic<int64_t> total{0};
  parallel_for(8, 1, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) {
      parallel_for(1000, 10, [&](int64_t a, int64_t b) { total += b - a; });
    }
  });
  EXPECT_EQ(total.load(), 8000);
}

// A thread the scheduler puts aside holds up only the chunk it runs: here the chunk at 0 stands for it and
// waits until every other item is done, which the other threads (the caller among them) must do alone.
TEST(Threads, OtherThreadsTakeTheChunksAStalledThreadLeaves) {
  ASSERT_GE(thread_count(), 2);
  constexpr int64_t n = 4096;
  std::atomic<int64_t> done{0};
  std::atomic<bool> waitedInVain{false};
  for (int round = 0; round < 20; ++round) {
    done = 0;
    parallel_for(n, 8, [&](int64_t lo, int64_t hi) {
      if (lo == 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (done.load() < n - hi) {
          if (std::chrono::steady_clock::now() > until) {
            waitedInVain = true;
            break;
          }
          std::this_thread::yield();
        }
      }
      done += hi - lo;
    });
    ASSERT_FALSE(waitedInVain) << "the other chunks waited for the stalled one (round " << round << ")";
    ASSERT_EQ(done.load(), n);
  }
}

// A chunk's bounds follow from where it starts alone: the same chunks on every run, whichever thread
// takes them, covering the loop once.
TEST(Threads, ChunkBoundsAreTheSameOnEveryRun) {
  auto chunks = [](int64_t n, int64_t grain) {
    std::mutex lock;
    std::set<std::pair<int64_t, int64_t>> seen;
    parallel_for(n, grain, [&](int64_t lo, int64_t hi) {
      std::lock_guard guard(lock);
      seen.emplace(lo, hi);
    });
    return seen;
  };
  for (const auto& [n, grain] : {std::pair<int64_t, int64_t>{100000, 7}, {1000, 64}, {5, 2}, {3, 1}}) {
    const auto first = chunks(n, grain);
    int64_t next = 0;
    for (const auto& [lo, hi] : first) {
      ASSERT_EQ(lo, next) << n << "/" << grain;
      ASSERT_GT(hi, lo);
      next = hi;
    }
    EXPECT_EQ(next, n);
    for (int run = 0; run < 5; ++run) EXPECT_EQ(chunks(n, grain), first) << n << "/" << grain;
  }
}

}  // namespace
}  // namespace tamsel::mx
