#pragma once
// RewindGoldenRecorder: where a decoder forward hands its before and after state to the rewind
// diagnostics' golden-file recorder. The recorder itself belongs to the diagnostics tooling; this
// default selects no call and records nothing.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/decoder/ring_kv_cache.h"
#include "mx/mx.h"

namespace tamsel::engine {

class RewindGoldenRecorder {
 public:
  using Arrays = std::map<std::string, mx::array>;
  virtual ~RewindGoldenRecorder() = default;
  // The "before" state to save, present only when this decoder call is selected for recording.
  // input [1, rows, hidden]; slots: the forward's write slots. Never throws.
  virtual std::optional<Arrays> beginDecoder(const mx::array& input, const std::vector<int64_t>& slots,
                                             const RingKVCache& cache) {
    (void)input, (void)slots, (void)cache;
    return std::nullopt;
  }
  // Completes and saves the set begun by beginDecoder; failures stay inside the recorder.
  virtual void endDecoder(const Arrays& before, const mx::array& hidden, const mx::array& logits,
                          const RingKVCache& cache) {
    (void)before, (void)hidden, (void)logits, (void)cache;
  }
};

}  // namespace tamsel::engine
