#pragma once
// The encoder's fixed sinusoidal positions (no parameters, never loaded): row p holds
// sin(p · inv_i) for i < dModel / 2, then cos(p · inv_i), with inv_i = exp(−i · ln(maxTimescale) / (half − 1)).
// Positions restart at 0 in every chunk, so the table needs only a chunk's rows and some margin.
#include <cstdint>

#include "mx/core/array.h"

namespace tamsel::engine {

struct SinusoidalPositionEmbedding {
  SinusoidalPositionEmbedding(std::int64_t maxLen, std::int64_t dModel, float maxTimescale = 10000.0f);

  mx::array embedding;  // [maxLen, dModel] float32
};

}  // namespace tamsel::engine
