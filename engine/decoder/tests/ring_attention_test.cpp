#include "engine/decoder/ring_attention.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tamsel::engine {
namespace {

TEST(RingAttentionTest, SettingValues) {
  struct Case {
    std::optional<std::string_view> text;
    int64_t value;
  };
  for (const Case& c : {Case{std::nullopt, 8}, Case{"", 8}, Case{"abc", 8}, Case{" 12", 8}, Case{"12 ", 8},
                        Case{"12", 12}, Case{"+12", 12}, Case{"-3", -3}, Case{"+", 8}, Case{"+-1", 8},
                        Case{"99999999999999999999", 8}, Case{"0", 0}})
    EXPECT_EQ(RingAttention::settingValue(c.text), c.value) << (c.text ? *c.text : "unset");
}

TEST(RingAttentionTest, Tables) {
  auto [c1, s1] = RingAttention::tables(1000000.0f);
  auto [c2, s2] = RingAttention::tables(1000000.0f);
  EXPECT_EQ(c1.id(), c2.id());
  EXPECT_EQ(s1.id(), s2.id());
  EXPECT_EQ(c1.shape(), (mx::Shape{16384, 64}));
  const float* c = c1.data<float>();
  const float* s = s1.data<float>();
  for (int j = 0; j < 64; ++j) {
    EXPECT_EQ(c[j], 1.0f);
    EXPECT_EQ(s[j], 0.0f);
  }
  for (int p : {1, 2, 77, 16383}) {
    EXPECT_FLOAT_EQ(c[p * 64], std::cos(static_cast<float>(p)));
    EXPECT_FLOAT_EQ(s[p * 64], std::sin(static_cast<float>(p)));
  }
  // Column j turns at base^(−2j/128).
  EXPECT_NEAR(s[1 * 64 + 32], std::sin(std::pow(1000000.0, -0.5)), 1e-7);
  auto [c3, s3] = RingAttention::tables(10000.0f);
  EXPECT_NE(c3.id(), c1.id());
}

// A small ring with random contents, one key/value head serving two query heads.
struct Ring {
  std::shared_ptr<RingKVCache> cache;
  mx::array q;  // [1, rows, NH·128]
  mx::array qNorm = mx::random::uniform({128}, mx::float32, mx::random::key(3)) + 0.5f;

  Ring(int audio, int rows, mx::Dtype dtype = mx::float32) {
    cache = std::make_shared<RingKVCache>(RingLayout(2, 8, 1, 0, 0), 1, 1, 128, 1, dtype);
    for (int i = 0; i < audio; ++i) cache->allocateAudioSlot(0);
    cache->rebuildLogMap();
    const int slots = static_cast<int>(cache->trashSlot()) + 1;
    cache->layers[0] = {mx::astype(mx::random::normal({1, 1, slots, 128}, mx::float32, mx::random::key(1)), dtype),
                        mx::astype(mx::random::normal({1, 1, slots, 128}, mx::float32, mx::random::key(2)), dtype)};
    q = mx::random::normal({1, rows, 2 * 128}, mx::float32, mx::random::key(4));
  }
  mx::array run(const std::vector<int64_t>& slots, int nsg) const {
    auto f = RingAttention::Forward::make(*cache, slots, 2, 256, 10000.0f, 1e-6f);
    return RingAttention::kernel()({q, qNorm, cache->layers[0].keys, cache->layers[0].values, f.liveSlots,
                                    f.queryPositions, f.ropeCos, f.ropeSin, f.intParams, f.floatParams},
                                   {{1, q.shape(1), 256}}, {mx::float32}, {32 * nsg, q.shape(1) * 2, 1},
                                   {32 * nsg, 1, 1}, {{"T", mx::float32}, {"KT", mx::float32}, {"NSG", nsg}})[0];
  }
};

TEST(RingAttentionTest, FirstPositionSeesOnlyItsOwnSlot) {
  Ring r(3, 1);
  mx::array out = r.run({0}, 8);  // slot 0 holds position 0
  std::vector<float> o = out.to_vector<float>();
  std::vector<float> v = r.cache->layers[0].values[0, 0, 0].to_vector<float>();
  for (int i = 0; i < 128; ++i) {
    EXPECT_NEAR(o[i], v[i], 1e-6f);
    EXPECT_NEAR(o[128 + i], v[i], 1e-6f);
  }
}

TEST(RingAttentionTest, PartitionCountDoesNotChangeTheResult) {
  Ring r(11, 3);  // a wrapped ring: 2 + 8 + 1 live slots
  const std::vector<int64_t> slots{3, 9, 10};
  mx::array one = r.run(slots, 1);
  for (int nsg : {2, 8, 32}) {
    std::vector<float> a = one.to_vector<float>(), b = r.run(slots, nsg).to_vector<float>();
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-5f) << nsg << " " << i;
  }
}

TEST(RingAttentionTest, HalfPrecisionRing) {
  Ring r(5, 2, mx::float16);
  auto f = RingAttention::Forward::make(*r.cache, {5, 6}, 2, 256, 10000.0f, 1e-6f);
  mx::array q16 = mx::astype(r.q, mx::bfloat16);
  mx::array out = RingAttention::apply(q16, r.qNorm, r.cache->layers[0].keys, r.cache->layers[0].values, f);
  EXPECT_EQ(out.dtype(), mx::bfloat16);
  Ring full(5, 2);
  full.cache->layers[0] = {mx::astype(r.cache->layers[0].keys, mx::float32),
                           mx::astype(r.cache->layers[0].values, mx::float32)};
  full.q = mx::astype(q16, mx::float32);
  std::vector<float> a = out.to_vector<float>(), b = full.run({5, 6}, 8).to_vector<float>();
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 2e-2f) << i;
}

}  // namespace
}  // namespace tamsel::engine
