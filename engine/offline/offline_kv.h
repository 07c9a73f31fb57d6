#pragma once
// OfflineKV: one decoder layer's growing key/value cache for one offline run. Storage grows in steps of
// 256 positions (only the stored positions are copied), so a generation step usually writes one
// position into spare capacity.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "engine/decoder/offline_cache.h"
#include "mx/mx.h"

namespace tamsel::engine {

class OfflineKV final : public OfflineCache {
 public:
  static constexpr int64_t growthStep = 256;

  OfflineKV() = default;
  // Over existing storage whose first `offset` positions hold data.
  OfflineKV(mx::array keys, mx::array values, int64_t offset);

  int64_t offset() const override { return offset_; }
  std::pair<mx::array, mx::array> update(const mx::array& keys, const mx::array& values) override;
  // Drops the last n positions (all of them when n exceeds the offset); their storage is written over
  // by the next update.
  void trim(int64_t n) { offset_ -= std::min(std::max<int64_t>(n, 0), offset_); }

  std::optional<mx::array> keys;    // [batch, kvHeads, capacity, headDim], capacity a multiple of 256
  std::optional<mx::array> values;  // the same shape, values' type

 private:
  int64_t offset_ = 0;
};

}  // namespace tamsel::engine
