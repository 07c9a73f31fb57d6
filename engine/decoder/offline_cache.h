#pragma once
// What the decoder's offline passes need of a per-layer key/value cache, and their mask modes. Offline
// recognition keeps plain growing caches, one per layer per run, instead of the streaming ring: keys
// are stored rotated, positions counted from the first stored row.
#include <cstdint>
#include <optional>
#include <utility>

#include "mx/mx.h"

namespace tamsel::engine {

class OfflineCache {
 public:
  virtual ~OfflineCache() = default;
  // Positions already stored.
  virtual int64_t offset() const = 0;
  // Appends keys and values [batch, kvHeads, new positions, headDim] and returns every stored position's
  // (keys, values), positions 0 up to the new offset.
  virtual std::pair<mx::array, mx::array> update(const mx::array& keys, const mx::array& values) = 0;
};

// How the new positions of an offline pass see the stored ones: every one (none), causally, or through
// an additive mask [batch, 1, new positions, stored positions] (0 kept, −∞ hidden).
struct OfflineMask {
  bool causal = false;
  std::optional<mx::array> additive;

  static OfflineMask none() { return {}; }
  static OfflineMask causalMask() { return {true, std::nullopt}; }
  static OfflineMask array(mx::array mask) { return {false, std::move(mask)}; }
  bool isNone() const { return !causal && !additive; }
};

}  // namespace tamsel::engine
