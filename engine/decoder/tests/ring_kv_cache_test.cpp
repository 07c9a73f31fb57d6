#include "engine/decoder/ring_kv_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace tamsel::engine {
namespace {

std::vector<int32_t> ints(const mx::array& a) { return a.to_vector<int32_t>(); }

RingKVCache standardCache(int64_t layers = 1) { return RingKVCache(RingLayout::standard, layers, 2, 4, 1, mx::float32); }

// Keys whose element values name the row: row i of the result holds base + i everywhere.
mx::array rowsValued(int n, float base, int heads = 2, int dim = 4) {
  std::vector<float> v;
  for (int h = 0; h < heads; ++h)
    for (int i = 0; i < n; ++i)
      for (int d = 0; d < dim; ++d) v.push_back(base + static_cast<float>(i));
  return mx::array(v.begin(), {1, heads, n, dim}, mx::float32);
}

float slotValue(const RingKVCache& c, int slot, bool keys = true) {
  const mx::array& a = keys ? c.layers[0].keys : c.layers[0].values;
  return a[0, 0, slot, 0].item<float>();
}

TEST(RingLayoutTest, StandardBases) {
  const RingLayout& l = RingLayout::standard;
  EXPECT_EQ(l.prefixBase(), 0);
  EXPECT_EQ(l.audioBase(), 9);
  EXPECT_EQ(l.bridgeBase(), 113);
  EXPECT_EQ(l.taskPrefixBase(), 119);
  EXPECT_EQ(l.textBase(), 122);
  EXPECT_EQ(l.totalSlots(), 167);
  RingKVCache c = standardCache();
  EXPECT_EQ(c.trashSlot(), 167);
  EXPECT_EQ(c.layers[0].keys.shape(), (mx::Shape{1, 2, 168, 4}));
  EXPECT_EQ(c.layers[0].values.shape(), (mx::Shape{1, 2, 168, 4}));
}

TEST(RingLayoutDeathTest, OverflowingRegionsStop) {
  EXPECT_DEATH(RingLayout(INT64_MAX, 1, 0, 0, 0), "overflow");
  EXPECT_DEATH(RingLayout(1, -1, 0, 0, 0), "negative");
}

TEST(RingKVCacheTest, ScaffoldMap) {
  RingKVCache c = standardCache();
  EXPECT_EQ(c.logMap, std::vector<int32_t>(167, -1));
  EXPECT_EQ(c.rebuildLogMap(), 18);
  for (int s = 0; s < 9; ++s) EXPECT_EQ(c.logMap[s], s);
  for (int s = 113; s < 119; ++s) EXPECT_EQ(c.logMap[s], 9 + (s - 113));
  for (int s = 119; s < 122; ++s) EXPECT_EQ(c.logMap[s], 15 + (s - 119));
  EXPECT_EQ(c.logMap[9], -1);
  EXPECT_EQ(c.logMap[122], -1);
}

TEST(RingKVCacheTest, AudioRingWraps) {
  RingKVCache c = standardCache();
  int64_t last = 0;
  for (int i = 0; i < 105; ++i) last = c.allocateAudioSlot(i);
  EXPECT_EQ(last, 9);
  EXPECT_EQ(c.audioCount(), 104);
  EXPECT_EQ(c.audioWriteIndex(), 105);
  EXPECT_EQ(c.audioMeta[0].pulseStamp, 104);
  c.rebuildLogMap();
  EXPECT_EQ(c.logMap[10], 9);    // the oldest live row
  EXPECT_EQ(c.logMap[9], 112);   // the newest
  EXPECT_EQ(c.logMap[113], 113); // the bridge follows the audio
  // Live slots in logical order: prefix, then the ring from its oldest row.
  std::vector<int32_t> live = ints(c.liveSlotIndices());
  ASSERT_EQ(live.size(), 122u);
  EXPECT_EQ(live[8], 8);
  EXPECT_EQ(live[9], 10);
  EXPECT_EQ(live[112], 9);
  EXPECT_EQ(live[113], 113);
}

TEST(RingKVCacheTest, TextWindowWrapsAround) {
  RingKVCache c = standardCache();
  c.textFirstLive = 50;
  c.textCount = 3;
  c.rebuildLogMap();
  std::vector<int32_t> live = ints(c.liveSlotIndices());
  ASSERT_EQ(live.size(), 21u);
  EXPECT_EQ((std::vector<int32_t>(live.end() - 3, live.end())), (std::vector<int32_t>{127, 128, 129}));
  EXPECT_EQ(ints(c.positionIDs({127, 129, 0})), (std::vector<int32_t>{18, 20, 0}));
  // A window crossing the end of the region keeps the ordinal order.
  EXPECT_EQ(c.logicalMap(44, 2)[166], 18);
  EXPECT_EQ(c.logicalMap(44, 2)[122], 19);
}

TEST(RingKVCacheTest, TextAllocationAndRewind) {
  RingKVCache c = standardCache();
  c.textFirstLive = 7;
  EXPECT_EQ(c.allocateTextSlot(3), 122 + 7);
  EXPECT_EQ(c.textMeta[7].pulseStamp, 3);
  c.textCount = 45;
  const std::vector<RingKVCache::SlotMeta> before = c.textMeta;
  EXPECT_EQ(c.allocateTextSlot(9), std::nullopt);
  EXPECT_EQ(c.textCount, 45);
  EXPECT_EQ(c.textMeta[7].pulseStamp, before[7].pulseStamp);
  c.textCount = 3;
  c.rewindText(10);
  EXPECT_EQ(c.textCount, 0);
}

// Text tokens written before the oldest live audio row are dropped from the front of the window: the
// tokens stay where allocateTextSlot put them and the first live ordinal moves past the dropped ones.
TEST(RingKVCacheTest, SyncEvictTextDropsTheOldestTokens) {
  RingLayout layout(1, 2, 0, 0, 4);
  struct Case {
    int64_t firstLive;
    std::vector<int64_t> textStamps;  // pulse of each token, oldest first
    int64_t expectDropped;
  };
  // The oldest live audio row below is stamped 5.
  for (const Case& k : {Case{0, {3, 4, 5, 6}, 2}, Case{3, {1, 7}, 1}, Case{2, {9, 9}, 0}, Case{1, {1, 2, 3}, 3},
                        Case{0, {}, 0}}) {
    RingKVCache c(layout, 1, 1, 2, 1, mx::float32);
    c.allocateAudioSlot(4);
    c.allocateAudioSlot(5);
    c.allocateAudioSlot(6);  // overwrites the pulse-4 row: the oldest live row is now pulse 5
    c.textFirstLive = k.firstLive;
    std::vector<int64_t> slots;
    for (int64_t stamp : k.textStamps) slots.push_back(*c.allocateTextSlot(stamp));
    const int64_t n = static_cast<int64_t>(k.textStamps.size());
    EXPECT_EQ(c.syncEvictText(), k.expectDropped);
    EXPECT_EQ(c.textCount, n - k.expectDropped);
    EXPECT_EQ(c.textFirstLive, k.firstLive + k.expectDropped);
    // The newest tokens stay live in their own slots, in order.
    c.rebuildLogMap();
    for (int64_t i = k.expectDropped; i < n; ++i)
      EXPECT_EQ(c.logMap[static_cast<size_t>(slots[static_cast<size_t>(i)])], 3 + (i - k.expectDropped));
    for (int64_t i = 0; i < k.expectDropped; ++i) EXPECT_EQ(c.logMap[static_cast<size_t>(slots[static_cast<size_t>(i)])], -1);
  }
  RingKVCache empty(layout, 1, 1, 2, 1, mx::float32);
  empty.textCount = 2;
  EXPECT_EQ(empty.syncEvictText(), 0);
  EXPECT_EQ(empty.textCount, 2);
}

TEST(RingKVCacheTest, WriteKVSlicesOrScatters) {
  RingKVCache c = standardCache();
  c.writeKV(0, {5, 6, 7}, rowsValued(3, 10), rowsValued(3, 20));
  EXPECT_FALSE(c.scatterIndexArray().has_value());
  EXPECT_EQ(slotValue(c, 5), 10);
  EXPECT_EQ(slotValue(c, 7), 12);
  EXPECT_EQ(slotValue(c, 7, false), 22);
  EXPECT_EQ(slotValue(c, 8), 0);

  c.writeKV(0, {5, 7}, rowsValued(2, 30), rowsValued(2, 40));
  ASSERT_TRUE(c.scatterIndexArray().has_value());
  const auto id = c.scatterIndexArray()->id();
  EXPECT_EQ(slotValue(c, 5), 30);
  EXPECT_EQ(slotValue(c, 6), 11);
  EXPECT_EQ(slotValue(c, 7, false), 41);
  c.writeKV(0, {5, 7}, rowsValued(2, 50), rowsValued(2, 60));
  EXPECT_EQ(c.scatterIndexArray()->id(), id);
  EXPECT_EQ(slotValue(c, 7), 51);
  c.writeKV(0, {5}, rowsValued(1, 70), rowsValued(1, 80));
  EXPECT_EQ(c.scatterIndexArray()->id(), id);
  EXPECT_EQ(slotValue(c, 5), 70);
  EXPECT_EQ(slotValue(c, 7), 51);
  c.writeKV(0, {9, 11}, rowsValued(2, 1), rowsValued(2, 2));
  EXPECT_NE(c.scatterIndexArray()->id(), id);
  // Every head of the slot is written.
  EXPECT_EQ((c.layers[0].keys[0, 1, 11, 3].item<float>()), 2);
}

TEST(RingKVCacheTest, GatherFollowsLiveOrder) {
  RingKVCache c(RingLayout(1, 3, 0, 0, 0), 2, 2, 4, 1, mx::float32);
  c.writeKV(1, {0, 1, 2, 3}, rowsValued(4, 100), rowsValued(4, 200));
  for (int i = 0; i < 4; ++i) c.allocateAudioSlot(i);  // ring order now slots 2, 3, 1
  c.rebuildLogMap();
  auto [k, v] = c.gatherLiveKV(1);
  EXPECT_EQ(k.shape(), (mx::Shape{1, 2, 4, 4}));
  std::vector<float> kv = k.to_vector<float>();
  EXPECT_EQ((std::vector<float>{kv[0], kv[4], kv[8], kv[12]}), (std::vector<float>{100, 102, 103, 101}));
  EXPECT_EQ((v[0, 1, 3, 2].item<float>()), 201);
  auto [k0, v0] = c.gatherLiveKV(0);
  EXPECT_EQ((k0[0, 0, 1, 0].item<float>()), 0);
}

TEST(RingKVCacheTest, CausalMaskRows) {
  RingKVCache c = standardCache();
  c.allocateAudioSlot(0);
  c.textCount = 2;
  c.rebuildLogMap();  // 9 prefix, 1 audio, 9 scaffold, 2 text: 21 live
  mx::array m = c.buildCausalMask({9, 123, 122, 130});
  EXPECT_EQ(m.shape(), (mx::Shape{1, 1, 4, 21}));
  std::vector<float> v = m.to_vector<float>();
  auto row = [&](int i) { return std::vector<float>(v.begin() + i * 21, v.begin() + (i + 1) * 21); };
  const float inf = INFINITY;
  EXPECT_EQ(row(1), std::vector<float>(21, 0.0f));  // the last live slot sees everything
  EXPECT_EQ(row(3), std::vector<float>(21, -inf));  // a dead slot sees nothing
  std::vector<float> textFirst(21, 0.0f);
  textFirst[20] = -inf;
  EXPECT_EQ(row(2), textFirst);
  // The audio row at slot 9 has position 9: columns 0..9.
  std::vector<float> audio(21, -inf);
  std::fill(audio.begin(), audio.begin() + 10, 0.0f);
  EXPECT_EQ(row(0), audio);
}

TEST(RingKVCacheTest, PlanPadsShortLanes) {
  RingLayout layout(2, 0, 0, 0, 4);
  RingKVCache c(layout, 1, 1, 2, 2, mx::float32);
  const std::vector<int32_t> lane0 = c.logicalMap(0, 1), lane1 = c.logicalMap(1, 3);
  RingKVCache::KVPlan p = c.plan({{lane0, {2}}, {lane1, {3, 4, 5}}});
  EXPECT_EQ(p.nQuery, 3);
  EXPECT_EQ(p.writeIndices.shape(), (mx::Shape{2, 1, 3, 1}));
  EXPECT_EQ(ints(p.writeIndices), (std::vector<int32_t>{2, 6, 6, 3, 4, 5}));
  EXPECT_EQ(p.liveIndices.shape(), (mx::Shape{2, 1, 5, 1}));
  EXPECT_EQ(ints(p.liveIndices), (std::vector<int32_t>{0, 1, 2, 0, 0, 0, 1, 3, 4, 5}));
  EXPECT_EQ(ints(p.startPos), (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(p.mask.shape(), (mx::Shape{2, 1, 3, 5}));
  std::vector<float> m = p.mask.to_vector<float>();
  const float inf = INFINITY;
  EXPECT_EQ((std::vector<float>(m.begin(), m.begin() + 15)),
            (std::vector<float>{0, 0, 0, -inf, -inf, 0, -inf, -inf, -inf, -inf, 0, -inf, -inf, -inf, -inf}));
  EXPECT_EQ((std::vector<float>(m.begin() + 15, m.end())),
            (std::vector<float>{0, 0, 0, -inf, -inf, 0, 0, 0, 0, -inf, 0, 0, 0, 0, 0}));
  // The plan's write indices scatter each lane's rows, padding into the trash slot.
  std::vector<float> rows(2 * 3 * 2);
  std::iota(rows.begin(), rows.end(), 1.0f);
  mx::array kv(rows.begin(), {2, 1, 3, 2}, mx::float32);
  c.writeKVAlong(0, p.writeIndices, kv, kv);
  EXPECT_EQ((c.layers[0].keys[0, 0, 2, 0].item<float>()), 1);
  EXPECT_EQ((c.layers[0].keys[1, 0, 5, 1].item<float>()), 12);
  auto [k, v] = c.gatherLiveKVAlong(0, p.liveIndices);
  EXPECT_EQ(k.shape(), (mx::Shape{2, 1, 5, 2}));
  EXPECT_EQ((k[1, 0, 3, 0].item<float>()), 9);
}

TEST(RingKVCacheTest, CopyIsIndependent) {
  RingKVCache c = standardCache(2);
  c.writeKV(1, {3}, rowsValued(1, 5), rowsValued(1, 6));
  c.allocateAudioSlot(2);
  c.textCount = 1;
  c.rebuildLogMap();
  std::shared_ptr<RingKVCache> d = c.copy();
  EXPECT_EQ(d->logMap, c.logMap);
  EXPECT_EQ(d->audioCount(), 1);
  EXPECT_EQ(d->textCount, 1);
  EXPECT_FALSE(d->scatterIndexArray().has_value());
  d->writeKV(1, {3}, rowsValued(1, 9), rowsValued(1, 9));
  d->writeKV(1, {4, 6}, rowsValued(2, 9), rowsValued(2, 9));
  EXPECT_EQ((c.layers[1].keys[0, 0, 3, 0].item<float>()), 5);
  EXPECT_EQ((c.layers[1].keys[0, 0, 6, 0].item<float>()), 0);
  EXPECT_EQ((d->layers[1].keys[0, 0, 3, 0].item<float>()), 9);
  c.writeKV(1, {3}, rowsValued(1, 1), rowsValued(1, 1));
  EXPECT_EQ((d->layers[1].keys[0, 0, 3, 0].item<float>()), 9);
}

TEST(RingKVCacheTest, ResetKeepsRows) {
  RingKVCache c = standardCache();
  c.rebuildLogMap();
  c.writeKV(0, {0, 1}, rowsValued(2, 7), rowsValued(2, 8));
  c.allocateAudioSlot(1);
  c.textFirstLive = 4;
  c.textCount = 2;
  c.reset();
  EXPECT_EQ(c.logMap, std::vector<int32_t>(167, -1));
  EXPECT_EQ(c.audioCount(), 0);
  EXPECT_EQ(c.audioWriteIndex(), 0);
  EXPECT_EQ(c.textCount, 0);
  EXPECT_EQ(c.textFirstLive, 0);
  EXPECT_EQ(slotValue(c, 1), 8);
  EXPECT_EQ(c.rebuildLogMap(), 18);
  EXPECT_EQ(c.logMap[9], -1);
}

TEST(RingKVCacheDeathTest, Preconditions) {
  EXPECT_DEATH(RingKVCache(RingLayout::standard, 1, 1, 1, 0, mx::float32), "batch");
  RingKVCache c(RingLayout(1, 0, 0, 0, 0), 1, 1, 2, 1, mx::float32);
  EXPECT_DEATH(c.allocateAudioSlot(0), "audio");
  EXPECT_DEATH(c.allocateTextSlot(0), "text");
  EXPECT_DEATH(c.logicalMap(0, 1), "text");
  EXPECT_DEATH(c.writeKV(1, {0}, rowsValued(1, 0, 1, 2), rowsValued(1, 0, 1, 2)), "layer");
  EXPECT_DEATH(c.writeKV(0, {2}, rowsValued(1, 0, 1, 2), rowsValued(1, 0, 1, 2)), "slot");
  EXPECT_DEATH(c.plan({}), "plan");
}

}  // namespace
}  // namespace tamsel::engine
