#pragma once
// PrimerCache: the service's one-entry caches of the costly steps of history priming: the history audio
// rows (an encoder pass over the history audio) with the history prefix built from them, and the
// scaffold keys and values a lane built from that prefix. Dictation sessions open one after another
// with the same history, so the next session takes both from here. One lock guards both entries; it is
// held only to compare and replace entries, never while anything is computed.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "engine/decoder/decoder_adapter.h"
#include "engine/decoder/ring_kv_cache.h"
#include "mx/mx.h"

namespace tamsel::engine {

class PrimerCache {
 public:
  struct Rows {
    std::vector<float> audio;  // 16 kHz history audio the rows were computed from
    int64_t pool = 1;
    mx::Dtype dtype = mx::float32;  // the encoder's number format at the time
    mx::array rows;
    std::optional<mx::array> prefix;  // the history prefix of exactly these rows, once built
  };
  // Equal only for the same prefix and adapter objects, ids, ring layout and number format.
  struct ScaffoldKey {
    std::uintptr_t prefix = 0;
    std::vector<int32_t> bridgeIDs, taskPrefixIDs;
    std::vector<int64_t> slots;  // prefix, audio, bridge, task-prefix and text slots
    mx::Dtype kvDType = mx::float32;
    std::optional<std::uintptr_t> adapter;
    bool operator==(const ScaffoldKey&) const = default;
  };
  struct Scaffold {
    ScaffoldKey key;
    mx::array prefix;  // held so that its identity cannot be reused while the entry lives
    std::shared_ptr<const DecoderAdapter> adapter;
    std::vector<LayerKV> kv;
  };

  // The cached rows of this audio, pool and number format (the audio compared element by element).
  std::optional<mx::array> rows(std::span<const float> audio, int64_t pool, mx::Dtype dtype);
  // Replaces the rows entry (without a prefix).
  void storeRows(std::span<const float> audio, int64_t pool, mx::Dtype dtype, const mx::array& rows);
  // The prefix of the rows entry while it still holds this very rows object.
  std::optional<mx::array> prefixOf(const mx::array& rows) const;
  // Stores the prefix only while the entry still holds this very rows object.
  void storePrefix(const mx::array& rows, const mx::array& prefix);
  // The rows entry's prefix, if any.
  std::optional<mx::array> prefix() const;
  // The keys and values of the scaffold entry when its key equals `key`.
  std::optional<std::vector<LayerKV>> scaffold(const ScaffoldKey& key);
  void storeScaffold(Scaffold scaffold);
  // Empties both entries.
  void clear();

  // Lookups that hit, since construction.
  int64_t rowHits() const;
  int64_t scaffoldHits() const;

 private:
  mutable std::mutex lock_;
  std::optional<Rows> rows_;
  std::optional<Scaffold> scaffold_;
  int64_t rowHits_ = 0, scaffoldHits_ = 0;
};

}  // namespace tamsel::engine
