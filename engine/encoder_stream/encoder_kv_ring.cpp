#include "engine/encoder_stream/encoder_kv_ring.h"

#include <nlohmann/json.hpp>

#include "platform/base/check.h"
#include "platform/base/json_number.h"

namespace tamsel::engine {

nlohmann::json EncoderKVRing::Slot::toJSON() const {
  return {{"chunk", chunk}, {"floor", platform::jsonNumber(floor)}, {"pass", pass}};
}

EncoderKVRing::EncoderKVRing(int64_t capacity, int64_t layers, int64_t rowsPerChunk)
    : capacity_(capacity), rowsPerChunk_(rowsPerChunk) {
  TAMSEL_CHECK(capacity >= 0, "EncoderKVRing: capacity must be >= 0");
  TAMSEL_CHECK(layers >= 0 && rowsPerChunk >= 1, "EncoderKVRing: layers >= 0 and rowsPerChunk >= 1");
  slots_.resize(static_cast<size_t>(capacity));
  k_.resize(static_cast<size_t>(layers));
  v_.resize(static_cast<size_t>(layers));
}

int64_t EncoderKVRing::count() const {
  int64_t occupied = 0;
  while (occupied < capacity_ && slots_[static_cast<size_t>(occupied)]) ++occupied;
  return occupied;
}

std::vector<int64_t> EncoderKVRing::keyChunks() const {
  std::vector<int64_t> chunks;
  for (const auto& slot : slots_) {
    if (!slot) break;
    chunks.push_back(slot->chunk);
  }
  return chunks;
}

void EncoderKVRing::checkLayer(int64_t layer) const {
  TAMSEL_CHECK(layer >= 0 && layer < static_cast<int64_t>(k_.size()), "EncoderKVRing: layer index out of range");
}

std::optional<FrozenKeys> EncoderKVRing::keys(int64_t layer) const {
  const auto whole = storage(layer);
  if (!whole) return std::nullopt;
  if (whole->k.shape(2) <= whole->rows) return FrozenKeys{whole->k, whole->v};
  const int32_t rows = static_cast<int32_t>(whole->rows);
  auto cut = [rows](const mx::array& a) {
    return mx::slice(a, {0, 0, 0, 0}, {a.shape(0), a.shape(1), rows, a.shape(3)});
  };
  return FrozenKeys{cut(whole->k), cut(whole->v)};
}

std::optional<FrozenStorage> EncoderKVRing::storage(int64_t layer) const {
  checkLayer(layer);
  const int64_t rows = validRows();
  const auto& k = k_[static_cast<size_t>(layer)];
  const auto& v = v_[static_cast<size_t>(layer)];
  if (rows == 0 || !k || !v) return std::nullopt;
  return FrozenStorage{*k, *v, rows};
}

void EncoderKVRing::store(int64_t layer, int64_t index, const mx::array& k, const mx::array& v) {
  checkLayer(layer);
  TAMSEL_CHECK(k.ndim() == 4 && k.shape(2) == rowsPerChunk_, "EncoderKVRing.store: k must hold rowsPerChunk rows");
  TAMSEL_CHECK(v.shape() == k.shape(), "EncoderKVRing.store: v must have the shape of k");
  TAMSEL_CHECK(index >= 0, "EncoderKVRing.store: negative settle index");
  if (capacity_ <= 0) return;

  auto& keyStorage = k_[static_cast<size_t>(layer)];
  auto& valueStorage = v_[static_cast<size_t>(layer)];
  const int32_t storageRows = static_cast<int32_t>(capacity_ * rowsPerChunk_);
  if (!keyStorage) {
    keyStorage = mx::zeros({k.shape(0), k.shape(1), storageRows, k.shape(3)}, k.dtype());
    valueStorage = mx::zeros({v.shape(0), v.shape(1), storageRows, v.shape(3)}, v.dtype());
  }
  const int64_t slot = (cursor_ + index) % capacity_;
  if (layer == 0) pendingSlots_.push_back(slot);

  const int32_t first = static_cast<int32_t>(slot * rowsPerChunk_);
  const int32_t end = static_cast<int32_t>(first + rowsPerChunk_);
  // In place when nothing else holds the storage; a computation still holding it keeps its contents.
  keyStorage = mx::slice_update(std::move(*keyStorage), k, {0, 0, first, 0},
                                {k.shape(0), k.shape(1), end, k.shape(3)});
  valueStorage = mx::slice_update(std::move(*valueStorage), v, {0, 0, first, 0},
                                  {v.shape(0), v.shape(1), end, v.shape(3)});
}

std::vector<EncoderFreezeEvent> EncoderKVRing::commit(std::span<const int64_t> chunks, float floor, int64_t pass) {
  std::vector<EncoderFreezeEvent> events;
  if (capacity_ <= 0) {
    for (int64_t chunk : chunks) events.push_back({chunk, std::nullopt, std::nullopt});
    pendingSlots_.clear();
    return events;
  }
  TAMSEL_CHECK(pendingSlots_.size() == chunks.size(), "EncoderKVRing.commit: chunk count differs from the staged chunks");
  TAMSEL_CHECK(static_cast<int64_t>(chunks.size()) <= capacity_, "EncoderKVRing.commit: more chunks than slots");
  for (int64_t chunk : chunks) {
    auto& slot = slots_[static_cast<size_t>(cursor_)];
    std::optional<int64_t> evicted;
    if (slot) {
      evicted = slot->chunk;
      ++evictions_;
    }
    slot = Slot{chunk, floor, pass};
    events.push_back({chunk, cursor_, evicted});
    cursor_ = (cursor_ + 1) % capacity_;
  }
  pendingSlots_.clear();
  return events;
}

void EncoderKVRing::reset() {
  for (auto& slot : slots_) slot.reset();
  cursor_ = 0;
  evictions_ = 0;
  pendingSlots_.clear();
}

std::vector<mx::array> EncoderKVRing::arrays() const {
  std::vector<mx::array> all;
  for (const auto& k : k_) {
    if (k) all.push_back(*k);
  }
  for (const auto& v : v_) {
    if (v) all.push_back(*v);
  }
  return all;
}

}  // namespace tamsel::engine
