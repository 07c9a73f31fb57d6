#include "engine/offline/decode_state.h"

#include <climits>

#include "platform/base/check.h"

namespace tamsel::engine {

DecodeState::DecodeState(int64_t layers, std::optional<mx::array> padColumns_, int64_t promptLength_, int64_t batch_)
    : padColumns(std::move(padColumns_)), promptLength(promptLength_), batch(batch_) {
  for (int64_t i = 0; i < layers; ++i) caches.push_back(std::make_shared<OfflineKV>());
}

OfflineMask DecodeState::stepMask() const {
  if (!padColumns) return OfflineMask::none();
  TAMSEL_CHECK(steps < INT_MAX, "decode state: steps within 32 bits");
  const mx::array seen = mx::zeros({padColumns->shape(0), 1, 1, int(steps + 1)}, padColumns->dtype());
  return OfflineMask::array(mx::concatenate({*padColumns, seen}, 3));
}

std::shared_ptr<DecodeState> DecodeState::select(const std::vector<int64_t>& lanes) const {
  std::vector<int32_t> ids;
  for (const int64_t lane : lanes) {
    TAMSEL_CHECK(lane >= 0 && lane < batch, "decode state: a selected lane within the batch");
    ids.push_back(int32_t(lane));
  }
  const mx::array index(ids.begin(), {int(ids.size())}, mx::int32);
  std::optional<mx::array> columns;
  if (padColumns) columns = mx::take(*padColumns, index, 0);
  auto selected = std::make_shared<DecodeState>(0, columns, promptLength, int64_t(lanes.size()));
  selected->steps = steps;
  for (const auto& cache : caches) {
    TAMSEL_CHECK(cache->keys && cache->values, "decode state: only a prefilled state is selected");
    selected->caches.push_back(std::make_shared<OfflineKV>(mx::take(*cache->keys, index, 0),
                                                           mx::take(*cache->values, index, 0), cache->offset()));
  }
  return selected;
}

std::vector<OfflineCache*> DecodeState::cachePointers() {
  std::vector<OfflineCache*> pointers;
  for (const auto& cache : caches) pointers.push_back(cache.get());
  return pointers;
}

}  // namespace tamsel::engine
