#pragma once
// LaneOutput: what one lane of an offline generation has produced so far.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/offline/offline_records.h"

namespace tamsel::engine {

struct LaneOutput {
  std::vector<int32_t> tokens;                 // kept for the lane
  std::optional<ASRDecodeResult::Stop> stop;   // none while the lane runs
  float logprob = 0;  // summed natural-log probabilities of every token appended, trimmed ones included

  // logprob over the tokens kept; 0 for a lane without tokens.
  float meanLogprob() const { return tokens.empty() ? 0.0f : logprob / float(tokens.size()); }
  bool operator==(const LaneOutput&) const = default;
};

}  // namespace tamsel::engine
