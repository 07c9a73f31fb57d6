#include "engine/encoder/sinusoidal_position_embedding.h"

#include <cmath>
#include <vector>

#include "platform/base/check.h"

namespace tamsel::engine {

SinusoidalPositionEmbedding::SinusoidalPositionEmbedding(std::int64_t maxLen, std::int64_t dModel,
                                                         float maxTimescale) {
  TAMSEL_CHECK(maxLen >= 0 && dModel >= 4 && dModel % 2 == 0, "sinusoidal positions: an even width of at least 4");
  const std::int64_t half = dModel / 2;
  const float inc = std::log(maxTimescale) / static_cast<float>(half - 1);
  std::vector<float> inv(static_cast<size_t>(half));
  for (std::int64_t i = 0; i < half; ++i) inv[i] = std::exp(-inc * static_cast<float>(i));
  std::vector<float> table(static_cast<size_t>(maxLen * dModel));
  for (std::int64_t p = 0; p < maxLen; ++p) {
    for (std::int64_t i = 0; i < half; ++i) {
      const float angle = static_cast<float>(p) * inv[i];
      table[p * dModel + i] = std::sin(angle);
      table[p * dModel + half + i] = std::cos(angle);
    }
  }
  embedding = mx::array(table.begin(), {static_cast<int32_t>(maxLen), static_cast<int32_t>(dModel)}, mx::float32);
}

}  // namespace tamsel::engine
