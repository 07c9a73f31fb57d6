#pragma once
// Test support for the pulse loops: the random decoder they decode on (widths that are multiples of 256,
// so the landed kernels take these shapes; a small vocabulary) and their scaffold's bridge and task ids.
#include <cstdint>
#include <vector>

#include "engine/decoder/qwen3_decoder.h"

namespace tamsel::engine::testing {

inline const Qwen3DecoderConfig kPulseDecoder{256, 2, 4, 2, 64, 512, 512, 1e-6f, 10000.0f, true};
inline const std::vector<int32_t> kBridge{5, 6}, kTask{7};

}  // namespace tamsel::engine::testing
