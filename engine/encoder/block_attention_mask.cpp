#include "engine/encoder/block_attention_mask.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/base/check.h"

namespace tamsel::engine {

mx::array createBlockAttentionMask(std::int64_t seqLen, std::span<const std::int64_t> cuSeqlens) {
  TAMSEL_CHECK(!cuSeqlens.empty(), "block attention mask: no boundaries");
  const auto n = static_cast<int32_t>(seqLen);
  auto mask = mx::array::empty({1, 1, n, n}, mx::float32);
  float* out = mask.data<float>();
  std::fill(out, out + mask.size(), -std::numeric_limits<float>::infinity());
  for (size_t i = 0; i + 1 < cuSeqlens.size(); ++i) {
    const std::int64_t s = cuSeqlens[i], e = cuSeqlens[i + 1];
    TAMSEL_CHECK(s <= e, "block attention mask: boundaries out of order");
    TAMSEL_CHECK(s >= 0 && e <= seqLen, "block attention mask: a boundary outside the rows");
    for (std::int64_t r = s; r < e; ++r) std::fill(out + r * seqLen + s, out + r * seqLen + e, 0.0f);
  }
  return mask;
}

}  // namespace tamsel::engine
