#pragma once
// EncoderKVRing: the frozen store of a streaming session. Fixed slots of rowsPerChunk rows each, one
// storage array per layer allocated at its first store and then written in place; when every slot is
// taken the oldest chunk is overwritten. Rows are written at store time, slot metadata changes only at
// commit, so a pass always attends to the state the ring had when it began.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/encoder_stream/encoder_frozen_store.h"

namespace tamsel::engine {

class EncoderKVRing final : public EncoderFrozenStore {
 public:
  // What one slot holds.
  struct Slot {
    int64_t chunk = 0;  // chunk index
    float floor = 0;    // log-mel floor passed to the commit that froze it
    int64_t pass = 0;   // pass number passed to that commit

    nlohmann::json toJSON() const;  // {"chunk", "floor", "pass"}
    bool operator==(const Slot&) const = default;
  };

  // capacity >= 0; no storage is allocated until the first store.
  EncoderKVRing(int64_t capacity, int64_t layers, int64_t rowsPerChunk);

  int64_t capacity() const override { return capacity_; }
  int64_t rowsPerChunk() const { return rowsPerChunk_; }
  const std::vector<std::optional<Slot>>& slots() const { return slots_; }
  int64_t cursor() const { return cursor_; }
  // Commits that overwrote an occupied slot since creation or the last reset.
  int64_t evictions() const { return evictions_; }
  // Occupied slots; they are always a prefix of the slot list.
  int64_t count() const;

  // The occupied slots' chunks in slot order.
  std::vector<int64_t> keyChunks() const override;
  // The valid rows: the whole storage when the ring is full, else one slice.
  std::optional<FrozenKeys> keys(int64_t layer) const override;
  // The whole storage and its valid row count: no copy, for kernels that read it in place.
  std::optional<FrozenStorage> storage(int64_t layer) const override;
  // Writes the chunk's rows into slot (cursor + index) mod capacity; does nothing when capacity is 0.
  void store(int64_t layer, int64_t index, const mx::array& k, const mx::array& v) override;
  // Round-robin from the cursor; an occupied slot's chunk is reported evicted.
  std::vector<EncoderFreezeEvent> commit(std::span<const int64_t> chunks, float floor, int64_t pass) override;
  // Empties the slots; the storage is kept for reuse (its stale rows are unreachable).
  void reset() override;
  // Key storage in layer order, then value storage in layer order.
  std::vector<mx::array> arrays() const override;

 private:
  int64_t validRows() const { return count() * rowsPerChunk_; }
  void checkLayer(int64_t layer) const;

  int64_t capacity_;
  int64_t rowsPerChunk_;
  std::vector<std::optional<Slot>> slots_;
  int64_t cursor_ = 0;
  int64_t evictions_ = 0;
  std::vector<std::optional<mx::array>> k_;  // per layer: [1, heads, capacity * rowsPerChunk, headDim]
  std::vector<std::optional<mx::array>> v_;  // per layer, same layout
  std::vector<int64_t> pendingSlots_;        // slots staged by layer 0 since the last commit
};

}  // namespace tamsel::engine
