#pragma once
// EncoderFrozenStore: the per-layer keys and values of settled encoder chunks that a streaming tail
// pass attends to instead of re-encoding them. A pass reads each layer's prefix, then stages that
// layer's settling chunks (store); after the pass the session commits the staged chunks once.
// Keys and values are [1, heads, rows, headDim]; "rows" is always the third axis.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mx/mx.h"

namespace tamsel::engine {

// One chunk committed into a store.
struct EncoderFreezeEvent {
  int64_t chunk = 0;               // the chunk committed
  std::optional<int64_t> slot;     // ring slot it went into; absent for the list store and an empty ring
  std::optional<int64_t> evicted;  // chunk that lost its place to it

  // {"chunk", "slot", "evicted"}, the optional keys omitted when absent.
  nlohmann::json toJSON() const;
  bool operator==(const EncoderFreezeEvent&) const = default;
};

// A layer's frozen keys and values trimmed to the valid rows.
struct FrozenKeys {
  mx::array k;  // [1, heads, rows, headDim]
  mx::array v;  // [1, heads, rows, headDim]
};

// A layer's frozen keys and values as stored, of which the first `rows` rows are valid.
struct FrozenStorage {
  mx::array k;  // [1, heads, storage rows, headDim]
  mx::array v;  // [1, heads, storage rows, headDim]
  int64_t rows = 0;
};

// Rows [first, first + count) of keys or values [B, heads, rows, headDim] (a view): one chunk's rows
// as a pass stages them.
inline mx::array storedRows(const mx::array& a, int64_t first, int64_t count) {
  return mx::slice(a, {0, 0, static_cast<int32_t>(first), 0},
                   {a.shape(0), a.shape(1), static_cast<int32_t>(first + count), a.shape(3)});
}

class EncoderFrozenStore {
 public:
  virtual ~EncoderFrozenStore() = default;

  // Most chunks the store keeps.
  virtual int64_t capacity() const = 0;
  // Chunk indices whose keys the store returns, in the order of their rows (not always chronological).
  virtual std::vector<int64_t> keyChunks() const = 0;
  // Absent when nothing is frozen.
  virtual std::optional<FrozenKeys> keys(int64_t layer) const = 0;
  // Absent when nothing is frozen.
  virtual std::optional<FrozenStorage> storage(int64_t layer) const = 0;
  // Stages one settling chunk's rows for one layer; `index` is its position in the pass's settle list.
  virtual void store(int64_t layer, int64_t index, const mx::array& k, const mx::array& v) = 0;
  // Freezes the staged chunks (`chunks`: their absolute indices in settle-list order).
  virtual std::vector<EncoderFreezeEvent> commit(std::span<const int64_t> chunks, float floor, int64_t pass) = 0;
  // Forgets every frozen and staged chunk.
  virtual void reset() = 0;
  // Every array the store holds, for evaluation and memory accounting.
  virtual std::vector<mx::array> arrays() const = 0;
};

}  // namespace tamsel::engine
