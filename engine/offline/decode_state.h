#pragma once
// DecodeState: the state of one offline batch after prefill: a growing cache per decoder layer, the
// lanes' pad columns, and, when a timing head will time the words, the hidden states of the prompt
// and of every generation step. Owned by the run that made it and dropped with it.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/decoder/offline_cache.h"
#include "engine/offline/offline_kv.h"
#include "mx/mx.h"

namespace tamsel::engine {

class DecodeState {
 public:
  // One empty cache per layer, nothing taken yet.
  DecodeState(int64_t layers, std::optional<mx::array> padColumns, int64_t promptLength, int64_t batch);

  // The mask of the next single-position step: none without pad columns; else the pad columns joined
  // with zeros for every earlier step and the new position, [batch, 1, 1, promptLength + steps + 1].
  OfflineMask stepMask() const;
  // A new, non-capturing state over those lanes (indices may repeat, duplicating a lane), keeping
  // promptLength and steps. Only a prefilled state can be selected; an index outside the batch stops
  // the process.
  std::shared_ptr<DecodeState> select(const std::vector<int64_t>& lanes) const;
  // The caches as the decoder's offline pass takes them.
  std::vector<OfflineCache*> cachePointers();

  std::vector<std::shared_ptr<OfflineKV>> caches;  // one per decoder layer
  std::optional<mx::array> padColumns;  // [batch, 1, 1, promptLength]: 0 real, −∞ pad; none: no lane padded
  int64_t promptLength;                 // positions of the longest prompt
  int64_t steps = 0;                    // generation steps since prefill
  int64_t batch;
  bool capture = false;                 // hidden states are recorded for word timing
  std::optional<mx::array> promptHidden;  // [batch, promptLength, hidden] final-normalised, when capturing
  std::vector<int64_t> pads;              // each lane's left pad, when capturing
  std::vector<mx::array> stepHiddens;     // [batch, 1, hidden] per step, when capturing
};

}  // namespace tamsel::engine
