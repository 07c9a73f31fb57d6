#pragma once
// LaneForward and LaneAttention: the input of one lane of a lane-batched decoder forward, and the
// per-lane record its attention layers read (positions, live slots and mask taken from the lane's cache).
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/decoder/decoder_adapter.h"
#include "engine/decoder/position_run.h"
#include "engine/decoder/ring_kv_cache.h"
#include "mx/mx.h"

namespace tamsel::engine {

struct LaneForward {
  // Requires inputEmbeds [1, rows, hidden] with rows = writeSlots count ≥ 1.
  LaneForward(mx::array inputEmbeds, std::vector<int64_t> writeSlots, std::shared_ptr<RingKVCache> cache,
              std::shared_ptr<const DecoderAdapter> adapter = nullptr);

  mx::array inputEmbeds;                          // [1, rows, hiddenSize]
  std::vector<int64_t> writeSlots;                // one ring slot per row
  std::shared_ptr<RingKVCache> cache;             // the lane's own cache
  std::shared_ptr<const DecoderAdapter> adapter;  // optional
};

struct LaneAttention {
  // Built from the lane and its cache (whose map must be current); the mask is converted to dtype.
  LaneAttention(const LaneForward& lane, mx::Dtype dtype);

  int64_t rows;                                   // the lane's writeSlots count
  std::vector<int64_t> writeSlots;
  std::shared_ptr<RingKVCache> cache;
  std::shared_ptr<const DecoderAdapter> adapter;  // optional
  int64_t startPos;                               // logMap entry of the first write slot
  std::vector<PositionRun> positionRuns;          // of the lane's rows
  mx::array liveIndices;                          // [L] int32, the cache's live slots in logical order
  mx::array mask;                                 // [1, 1, rows, L] in dtype
};

}  // namespace tamsel::engine
