#include "engine/offline/offline_kv.h"

#include <climits>

#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

// Zero storage of `capacity` positions shaped like `like`, holding the first `offset` positions of `old`.
mx::array grown(const mx::array& like, const std::optional<mx::array>& old, int64_t offset, int capacity) {
  mx::array storage = mx::zeros({like.shape(0), like.shape(1), capacity, like.shape(3)}, like.dtype());
  if (old && offset > 0) {
    const mx::array kept = mx::slice(*old, {0, 0, 0, 0}, {old->shape(0), old->shape(1), int(offset), old->shape(3)});
    const mx::Shape shape = kept.shape();
    storage = mx::slice_update(std::move(storage), kept, {0, 0, 0, 0}, shape);
  }
  return storage;
}

}  // namespace

OfflineKV::OfflineKV(mx::array keys_, mx::array values_, int64_t offset) : keys(std::move(keys_)), values(std::move(values_)), offset_(offset) {
  TAMSEL_CHECK(offset >= 0 && offset <= keys->shape(2), "offline cache: an offset within the storage");
}

std::pair<mx::array, mx::array> OfflineKV::update(const mx::array& newKeys, const mx::array& newValues) {
  TAMSEL_CHECK(newKeys.ndim() == 4 && newValues.ndim() == 4 && newKeys.shape(2) == newValues.shape(2),
               "offline cache: keys and values [batch, heads, positions, headDim] of one length");
  const int64_t need = offset_ + newKeys.shape(2);
  TAMSEL_CHECK(need <= INT_MAX - growthStep, "offline cache: positions within 32 bits");
  if (!keys || keys->shape(2) < need) {
    const int capacity = int((need + growthStep - 1) / growthStep * growthStep);
    keys = grown(newKeys, keys, offset_, capacity);
    values = grown(newValues, values, offset_, capacity);
  }
  const int from = int(offset_), to = int(need);
  // The stored arrays are moved into the update, so that it may write in place.
  auto written = [&](std::optional<mx::array>& storage, const mx::array& rows) {
    const mx::Shape shape = storage->shape();
    storage = mx::slice_update(std::move(*storage), rows, {0, 0, from, 0}, {shape[0], shape[1], to, shape[3]});
    return mx::slice(*storage, {0, 0, 0, 0}, {shape[0], shape[1], to, shape[3]});
  };
  mx::array allKeys = written(keys, newKeys);
  mx::array allValues = written(values, newValues);
  offset_ = need;
  return {allKeys, allValues};
}

}  // namespace tamsel::engine
