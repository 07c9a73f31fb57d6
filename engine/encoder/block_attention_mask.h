#pragma once
// The whole-clip pass's attention mask: rows attend within their own block and nowhere else.
#include <cstdint>
#include <span>

#include "mx/core/array.h"

namespace tamsel::engine {

// Float32 [1, 1, seqLen, seqLen]: 0 inside each square [s, e) × [s, e) of consecutive boundaries of
// `cuSeqlens` (equal boundaries give nothing), −∞ elsewhere. Built dense on the CPU, so it grows with
// the square of the clip. Empty or decreasing boundaries are a caller's error.
mx::array createBlockAttentionMask(std::int64_t seqLen, std::span<const std::int64_t> cuSeqlens);

}  // namespace tamsel::engine
