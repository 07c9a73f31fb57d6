#include <gtest/gtest.h>

#include <vector>

#include "engine/encoder_stream/encoder_kv_list.h"
#include "engine/encoder_stream/encoder_kv_ring.h"

namespace tamsel::engine {
namespace {

constexpr int kHeads = 2, kRows = 13, kHeadDim = 4, kLayers = 3;

// Rows of one chunk for one layer whose every value names the chunk, layer and kind, so that a
// misplaced write shows up as a wrong value.
mx::array chunkRows(int64_t chunk, int64_t layer, float kind, int rows = kRows) {
  return mx::full({1, kHeads, rows, kHeadDim}, static_cast<float>(chunk * 100 + layer * 10) + kind, mx::float32);
}

// Stages `chunks` (settle positions 0, 1, …) for every layer, the way a tail pass does.
void stageAll(EncoderFrozenStore& store, const std::vector<int64_t>& chunks) {
  for (int64_t layer = 0; layer < kLayers; ++layer) {
    for (size_t j = 0; j < chunks.size(); ++j) {
      store.store(layer, static_cast<int64_t>(j), chunkRows(chunks[j], layer, 1), chunkRows(chunks[j], layer, 2));
    }
  }
}

// The chunk named by each row of a layer's keys (values carry the same chunk with kind 2).
std::vector<int64_t> rowChunks(const FrozenKeys& kv, int64_t layer) {
  const auto k = kv.k.to_vector<float>();
  const auto v = kv.v.to_vector<float>();
  std::vector<int64_t> chunks;
  const int rows = kv.k.shape(2);
  for (int r = 0; r < rows; ++r) {
    const float key = k[r * kHeadDim];
    EXPECT_EQ(v[r * kHeadDim], key + 1);
    EXPECT_EQ(static_cast<int64_t>(key) % 100, layer * 10 + 1);
    chunks.push_back(static_cast<int64_t>(key) / 100);
  }
  return chunks;
}

std::vector<int64_t> repeatEach(const std::vector<int64_t>& chunks) {
  std::vector<int64_t> rows;
  for (int64_t c : chunks) rows.insert(rows.end(), kRows, c);
  return rows;
}

TEST(EncoderKVRingTest, FreshRingHoldsNothing) {
  EncoderKVRing ring(2, kLayers, kRows);
  EXPECT_TRUE(ring.keyChunks().empty());
  EXPECT_EQ(ring.count(), 0);
  EXPECT_TRUE(ring.arrays().empty());
  for (int64_t layer = 0; layer < kLayers; ++layer) {
    EXPECT_FALSE(ring.keys(layer).has_value());
    EXPECT_FALSE(ring.storage(layer).has_value());
  }
}

TEST(EncoderKVRingTest, FillsSlotsRoundRobinAndOverwritesTheOldest) {
  EncoderKVRing ring(2, kLayers, kRows);
  stageAll(ring, {5});
  EXPECT_EQ(ring.commit(std::vector<int64_t>{5}, -3.5f, 0),
            (std::vector<EncoderFreezeEvent>{{5, 0, std::nullopt}}));
  EXPECT_EQ(ring.keyChunks(), (std::vector<int64_t>{5}));
  EXPECT_EQ(ring.keys(1)->k.shape(2), kRows);  // one slice of the 26-row storage
  EXPECT_EQ(ring.storage(1)->k.shape(2), 2 * kRows);

  stageAll(ring, {6, 7});
  // Written but not committed: the metadata still describes the previous state.
  EXPECT_EQ(ring.keyChunks(), (std::vector<int64_t>{5}));
  EXPECT_EQ(ring.count(), 1);
  EXPECT_EQ(ring.keys(0)->k.shape(2), kRows);

  EXPECT_EQ(ring.commit(std::vector<int64_t>{6, 7}, -2.0f, 1),
            (std::vector<EncoderFreezeEvent>{{6, 1, std::nullopt}, {7, 0, 5}}));
  EXPECT_EQ(ring.keyChunks(), (std::vector<int64_t>{7, 6}));
  EXPECT_EQ(ring.evictions(), 1);
  EXPECT_EQ(ring.cursor(), 1);
  EXPECT_EQ(ring.storage(2)->rows, 2 * kRows);
  EXPECT_EQ(ring.slots()[0], (EncoderKVRing::Slot{7, -2.0f, 1}));
  EXPECT_EQ(ring.slots()[1], (EncoderKVRing::Slot{6, -2.0f, 1}));
  for (int64_t layer = 0; layer < kLayers; ++layer) {
    EXPECT_EQ(rowChunks(*ring.keys(layer), layer), repeatEach({7, 6}));
  }
  EXPECT_EQ(ring.arrays().size(), 2u * kLayers);

  ring.reset();
  EXPECT_EQ(ring.count(), 0);
  EXPECT_EQ(ring.evictions(), 0);
  EXPECT_EQ(ring.cursor(), 0);
  EXPECT_FALSE(ring.keys(0).has_value());
  EXPECT_EQ(ring.arrays().size(), 2u * kLayers);  // storage kept for reuse
}

TEST(EncoderKVRingTest, WriteDoesNotShowThroughAnEarlierRead) {
  EncoderKVRing ring(1, 1, kRows);
  ring.store(0, 0, chunkRows(1, 0, 1), chunkRows(1, 0, 2));
  ring.commit(std::vector<int64_t>{1}, 0, 0);
  const FrozenStorage before = *ring.storage(0);
  ring.store(0, 0, chunkRows(2, 0, 1), chunkRows(2, 0, 2));
  EXPECT_EQ(before.k.to_vector<float>()[0], 101.0f);
  ring.commit(std::vector<int64_t>{2}, 0, 1);
  EXPECT_EQ(ring.keys(0)->k.to_vector<float>()[0], 201.0f);
}

TEST(EncoderKVRingTest, ZeroCapacityStoresNothing) {
  EncoderKVRing ring(0, kLayers, kRows);
  stageAll(ring, {3, 4});
  EXPECT_EQ(ring.commit(std::vector<int64_t>{3, 4}, 0, 0),
            (std::vector<EncoderFreezeEvent>{{3, std::nullopt, std::nullopt}, {4, std::nullopt, std::nullopt}}));
  EXPECT_TRUE(ring.arrays().empty());
  EXPECT_FALSE(ring.keys(0).has_value());
  EXPECT_EQ(ring.cursor(), 0);
}

TEST(EncoderKVListTest, KeepsTheNewestChunksOldestFirst) {
  EncoderKVList list(2);
  std::vector<std::vector<EncoderFreezeEvent>> events;
  for (int64_t chunk : {1, 2, 3}) {
    stageAll(list, {chunk});
    events.push_back(list.commit(std::vector<int64_t>{chunk}, 0, chunk));
  }
  EXPECT_EQ(events[0], (std::vector<EncoderFreezeEvent>{{1, std::nullopt, std::nullopt}}));
  EXPECT_EQ(events[2], (std::vector<EncoderFreezeEvent>{{3, std::nullopt, 1}}));
  EXPECT_EQ(list.keyChunks(), (std::vector<int64_t>{2, 3}));
  for (int64_t layer = 0; layer < kLayers; ++layer) {
    EXPECT_EQ(rowChunks(*list.keys(layer), layer), repeatEach({2, 3}));
    EXPECT_EQ(list.storage(layer)->rows, 2 * kRows);
  }
  EXPECT_EQ(list.arrays().size(), 2u * 2 * kLayers);
  list.reset();
  EXPECT_FALSE(list.keys(0).has_value());
  EXPECT_TRUE(list.arrays().empty());
}

TEST(EncoderKVListTest, CommitWithoutAPendingEntryKeepsNothing) {
  EncoderKVList list(3);
  stageAll(list, {8});
  // Position 1 was never staged: it yields an event but no chunk.
  EXPECT_EQ(list.commit(std::vector<int64_t>{8, 9}, 0, 0),
            (std::vector<EncoderFreezeEvent>{{8, std::nullopt, std::nullopt}, {9, std::nullopt, std::nullopt}}));
  EXPECT_EQ(list.keyChunks(), (std::vector<int64_t>{8}));

  EncoderKVList none(0);
  stageAll(none, {1});
  none.commit(std::vector<int64_t>{1}, 0, 0);
  EXPECT_TRUE(none.keyChunks().empty());
}

TEST(EncoderFrozenStoreTest, RingAndListAgreeUntilTheRingWraps) {
  EncoderKVRing ring(3, kLayers, kRows);
  EncoderKVList list(3);
  const std::vector<std::vector<int64_t>> passes{{0}, {1, 2}, {}, {3}, {4, 5}};
  for (size_t pass = 0; pass < passes.size(); ++pass) {
    stageAll(ring, passes[pass]);
    stageAll(list, passes[pass]);
    const auto ringEvents = ring.commit(passes[pass], 0, static_cast<int64_t>(pass));
    const auto listEvents = list.commit(passes[pass], 0, static_cast<int64_t>(pass));
    ASSERT_EQ(ringEvents.size(), listEvents.size());
    for (size_t i = 0; i < ringEvents.size(); ++i) {
      EXPECT_EQ(ringEvents[i].chunk, listEvents[i].chunk);
      EXPECT_EQ(ringEvents[i].evicted, listEvents[i].evicted);
    }
    // Same chunks; the ring in slot order, the list oldest first.
    auto ringChunks = ring.keyChunks(), listChunks = list.keyChunks();
    EXPECT_EQ(rowChunks(*ring.keys(1), 1), repeatEach(ringChunks));
    std::sort(ringChunks.begin(), ringChunks.end());
    EXPECT_EQ(ringChunks, listChunks);
  }
  EXPECT_EQ(ring.keyChunks(), (std::vector<int64_t>{3, 4, 5}));
}

TEST(EncoderFrozenStoreDeathTest, ProgrammingErrorsStop) {
  EXPECT_DEATH(EncoderKVRing(-1, 1, kRows), "capacity");
  EncoderKVRing ring(2, 1, kRows);
  EXPECT_DEATH(ring.store(0, 0, chunkRows(1, 0, 1, 12), chunkRows(1, 0, 2, 12)), "rowsPerChunk");
  EXPECT_DEATH(ring.store(0, 0, chunkRows(1, 0, 1), chunkRows(1, 0, 2, 12)), "shape");
  EXPECT_DEATH(ring.store(1, 0, chunkRows(1, 0, 1), chunkRows(1, 0, 2)), "layer");
  EXPECT_DEATH(ring.commit(std::vector<int64_t>{1}, 0, 0), "staged");
  EXPECT_DEATH(
      {
        for (int64_t j = 0; j < 3; ++j) ring.store(0, j, chunkRows(j, 0, 1), chunkRows(j, 0, 2));
        ring.commit(std::vector<int64_t>{0, 1, 2}, 0, 0);
      },
      "slots");
  EncoderKVList list(2);
  EXPECT_DEATH(list.store(1, 0, chunkRows(1, 1, 1), chunkRows(1, 1, 2)), "order");
}

}  // namespace
}  // namespace tamsel::engine
