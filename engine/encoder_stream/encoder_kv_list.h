#pragma once
// EncoderKVList: a frozen store with the ring's observable content but kept as separate arrays per
// chunk, joined on every read, oldest first. It exists to check the ring, not for speed.
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "engine/encoder_stream/encoder_frozen_store.h"

namespace tamsel::engine {

class EncoderKVList final : public EncoderFrozenStore {
 public:
  // Any capacity; with 0 or less nothing is ever kept.
  explicit EncoderKVList(int64_t capacity) : capacity_(capacity) {}

  int64_t capacity() const override { return capacity_; }
  // Frozen chunks' ids, oldest first.
  std::vector<int64_t> keyChunks() const override;
  std::optional<FrozenKeys> keys(int64_t layer) const override;
  std::optional<FrozenStorage> storage(int64_t layer) const override;
  // Layers must arrive in order 0, 1, 2 … for each settle index.
  void store(int64_t layer, int64_t index, const mx::array& k, const mx::array& v) override;
  // floor and pass are not kept; events carry no slot.
  std::vector<EncoderFreezeEvent> commit(std::span<const int64_t> chunks, float floor, int64_t pass) override;
  void reset() override;
  // Per frozen chunk, oldest first: its keys in layer order, then its values in layer order.
  std::vector<mx::array> arrays() const override;

 private:
  struct Layers {
    std::vector<mx::array> k;  // layer i: [1, heads, rowsPerChunk, headDim]
    std::vector<mx::array> v;
  };
  struct Chunk {
    int64_t id = 0;
    Layers layers;
  };

  int64_t capacity_;
  std::deque<Chunk> chunks_;
  std::map<int64_t, Layers> pending_;  // by position in the current settle list
};

}  // namespace tamsel::engine
