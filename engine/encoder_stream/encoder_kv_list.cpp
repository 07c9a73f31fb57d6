#include "engine/encoder_stream/encoder_kv_list.h"

#include "platform/base/check.h"

namespace tamsel::engine {

std::vector<int64_t> EncoderKVList::keyChunks() const {
  std::vector<int64_t> ids;
  for (const Chunk& chunk : chunks_) ids.push_back(chunk.id);
  return ids;
}

std::optional<FrozenKeys> EncoderKVList::keys(int64_t layer) const {
  if (chunks_.empty()) return std::nullopt;
  std::vector<mx::array> k, v;
  for (const Chunk& chunk : chunks_) {
    TAMSEL_CHECK(layer >= 0 && layer < static_cast<int64_t>(chunk.layers.k.size()),
                 "EncoderKVList: layer index out of range");
    k.push_back(chunk.layers.k[static_cast<size_t>(layer)]);
    v.push_back(chunk.layers.v[static_cast<size_t>(layer)]);
  }
  return FrozenKeys{mx::concatenate(std::move(k), 2), mx::concatenate(std::move(v), 2)};
}

std::optional<FrozenStorage> EncoderKVList::storage(int64_t layer) const {
  auto joined = keys(layer);
  if (!joined) return std::nullopt;
  const int64_t rows = joined->k.shape(2);
  return FrozenStorage{std::move(joined->k), std::move(joined->v), rows};
}

void EncoderKVList::store(int64_t layer, int64_t index, const mx::array& k, const mx::array& v) {
  TAMSEL_CHECK(v.shape() == k.shape(), "EncoderKVList.store: v must have the shape of k");
  Layers& entry = pending_[index];
  TAMSEL_CHECK(static_cast<int64_t>(entry.k.size()) == layer, "EncoderKVList.store: layers must arrive in order");
  entry.k.push_back(k);
  entry.v.push_back(v);
}

std::vector<EncoderFreezeEvent> EncoderKVList::commit(std::span<const int64_t> chunks, float, int64_t) {
  std::vector<EncoderFreezeEvent> events;
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::optional<int64_t> evicted;
    const auto staged = pending_.find(static_cast<int64_t>(i));
    if (capacity_ > 0 && staged != pending_.end()) {
      chunks_.push_back(Chunk{chunks[i], std::move(staged->second)});
      if (static_cast<int64_t>(chunks_.size()) > capacity_) {
        evicted = chunks_.front().id;
        chunks_.pop_front();
      }
    }
    events.push_back({chunks[i], std::nullopt, evicted});
  }
  pending_.clear();
  return events;
}

void EncoderKVList::reset() {
  chunks_.clear();
  pending_.clear();
}

std::vector<mx::array> EncoderKVList::arrays() const {
  std::vector<mx::array> all;
  for (const Chunk& chunk : chunks_) {
    all.insert(all.end(), chunk.layers.k.begin(), chunk.layers.k.end());
    all.insert(all.end(), chunk.layers.v.begin(), chunk.layers.v.end());
  }
  return all;
}

}  // namespace tamsel::engine
