#pragma once
// RingKVCache: the keys and values of every decoder layer for one streaming session (or one extra
// decoder lane), over the slot regions of a RingLayout.
//
// A slot's sequence position is not stored with its keys. The cache keeps per slot only its logical
// position (−1: dead), recomputed from the layout and four counters by rebuildLogMap(). Keys are stored
// after the per-head key norm and before rotary embedding; readers gather the live slots in logical order
// and rotate each key by its rank. So a wrapped audio ring, an evicted text token or a rewind never
// rewrites a stored key.
//
// Calling order: change the counters, rebuildLogMap(), then build masks, live indices and query
// positions, and run the forward (whose attention writes its new rows, then gathers).
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/decoder/ring_layout.h"
#include "mx/mx.h"

namespace tamsel::engine {

// One layer's storage.
struct LayerKV {
  mx::array keys;    // [batch, nKVHeads, totalSlots + 1, headDim] cache dtype, normalised, unrotated
  mx::array values;  // [batch, nKVHeads, totalSlots + 1, headDim] cache dtype
};

class RingKVCache {
 public:
  struct SlotMeta {
    int64_t pulseStamp = 0;  // the pulse in which the slot was written
  };

  // One batch row of a batched forward.
  struct LaneStep {
    std::vector<int32_t> logMap;      // one logical position per slot, −1 dead (the lane's text window)
    std::vector<int64_t> writeSlots;  // the slots this lane writes, one per new row
  };

  // Index arrays and mask of one batched forward, built once for every layer.
  struct KVPlan {
    mx::array writeIndices;  // [batch, 1, nQuery, 1] int32, padding rows aim at the trash slot
    mx::array liveIndices;   // [batch, 1, nLive, 1] int32, each lane's live slots in logical order
    mx::array mask;          // [batch, 1, nQuery, nLive] float32, 0 visible, −inf hidden
    mx::array startPos;      // [batch] int32, logical position of each lane's first query row
    int64_t nQuery = 0;      // query rows per lane after padding
  };

  // Requires batch > 0. Nothing is live until the first rebuildLogMap(); the arrays start zero-filled.
  RingKVCache(const RingLayout& layout, int64_t nLayers, int64_t nKVHeads, int64_t headDim, int64_t batch,
              mx::Dtype dtype);
  RingKVCache(const RingKVCache&) = delete;
  RingKVCache& operator=(const RingKVCache&) = delete;

  // An independent cache with the same contents; the arrays are shared until either side writes.
  std::shared_ptr<RingKVCache> copy() const;
  // Empties the audio ring and the text window and marks every slot dead, keeping the stored rows (so
  // the prefix is not recomputed for the next dictation).
  void reset();

  // The slot for the next audio row; once the ring is full, the slot of the oldest live row.
  int64_t allocateAudioSlot(int64_t pulseStamp);
  // The slot for the next text token, or nothing when the text window is full.
  std::optional<int64_t> allocateTextSlot(int64_t pulseStamp);
  // Drops the last `count` text tokens.
  void rewindText(int64_t count);
  // Drops the text tokens written before the oldest live audio row (they no longer see their audio);
  // returns how many were dropped. The first live text ordinal advances past them.
  int64_t syncEvictText();

  // The map for the current audio counters and the given text window; changes nothing.
  std::vector<int32_t> logicalMap(int64_t textFirstLive, int64_t textCount) const;
  // logMap = logicalMap(textFirstLive, textCount); returns the number of live slots.
  int64_t rebuildLogMap();
  // [L] int32: the live slots sorted by logical position.
  mx::array liveSlotIndices() const;
  // [n] int32: logMap[slot] for each given slot.
  mx::array positionIDs(const std::vector<int64_t>& slots) const;
  // [1, 1, queries, L] float32: query slot i sees the live slots at positions ≤ its own; a dead query
  // slot sees nothing.
  mx::array buildCausalMask(const std::vector<int64_t>& querySlots) const;

  // Row i of keys/values [batch, nKVHeads, rows, headDim] into slot slots[i]: a slice assignment for
  // consecutive slots, a put-along scatter (its index kept while the same list repeats) otherwise.
  void writeKV(int64_t layer, const std::vector<int64_t>& slots, const mx::array& keys, const mx::array& values);
  // Put-along on the slot axis at an index array that broadcasts against keys (KVPlan::writeIndices).
  void writeKVAlong(int64_t layer, const mx::array& along, const mx::array& keys, const mx::array& values);
  // The slots `indices` [n] of a layer: ([batch, nKVHeads, n, headDim], same) in that order.
  std::pair<mx::array, mx::array> gatherLiveKV(int64_t layer, const mx::array& indices) const;
  std::pair<mx::array, mx::array> gatherLiveKV(int64_t layer) const;
  // Per-lane gather with take-along at an index array such as KVPlan::liveIndices.
  std::pair<mx::array, mx::array> gatherLiveKVAlong(int64_t layer, const mx::array& along) const;

  // Index arrays and mask of one batched forward, one step per batch row.
  KVPlan plan(const std::vector<LaneStep>& steps) const;

  const RingLayout& layout() const { return layout_; }
  int64_t nLayers() const { return nLayers_; }
  int64_t nKVHeads() const { return nKVHeads_; }
  int64_t headDim() const { return headDim_; }
  int64_t batch() const { return batch_; }
  mx::Dtype dtype() const { return dtype_; }
  int64_t audioCount() const { return audioCount_; }
  int64_t audioWriteIndex() const { return audioWriteIndex_; }
  int64_t trashSlot() const { return layout_.totalSlots(); }
  // The index array of the last scatter write, kept for reuse (absent until one happened).
  const std::optional<mx::array>& scatterIndexArray() const { return scatterIndex_.second; }

  // Readable and replaceable by clients.
  std::vector<LayerKV> layers;
  std::vector<int32_t> logMap;      // totalSlots entries
  int64_t textCount = 0;            // live text tokens, 0 … textSlots
  int64_t textFirstLive = 0;        // ordinal of the first live text token
  std::vector<SlotMeta> audioMeta;  // audioSlots entries, by position in the ring
  std::vector<SlotMeta> textMeta;   // textSlots entries, by ordinal mod textSlots

 private:
  void checkLayer(int64_t layer) const;

  RingLayout layout_;
  int64_t nLayers_;
  int64_t nKVHeads_;
  int64_t headDim_;
  int64_t batch_;
  mx::Dtype dtype_;
  int64_t audioCount_ = 0;
  int64_t audioWriteIndex_ = 0;
  std::pair<std::vector<int64_t>, std::optional<mx::array>> scatterIndex_;
};

}  // namespace tamsel::engine
