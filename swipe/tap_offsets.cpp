#include "swipe/tap_offsets.h"

#include <cmath>
#include <numeric>

#include "protocol/wire/json_coding.h"

namespace tamsel::swipe {

void TapOffsets::learn(std::int64_t key, float offsetX, float offsetY) {
  if (key < 0 || key >= static_cast<std::int64_t>(kKeys)) return;
  if (!(std::abs(offsetX) < maxLearn && std::abs(offsetY) < maxLearn * 1.3f)) return;
  const auto k = static_cast<std::size_t>(key);
  sumX[k] += offsetX;
  sumY[k] += offsetY;
  count[k] += 1;
}

std::pair<float, float> TapOffsets::offset(std::int64_t key, float globalX, float globalY) const {
  const auto k = static_cast<std::size_t>(key);
  const float s = shrinkage, n = static_cast<float>(count[k]);
  return {(sumX[k] + globalX * s) / (s + n), (globalY * s + sumY[k]) / (s + n)};
}

std::int64_t TapOffsets::total() const { return std::accumulate(count.begin(), count.end(), std::int64_t{0}); }

std::expected<TapOffsets, protocol::DecodeError> TapOffsets::decode(std::string_view json) {
  auto offsets = protocol::decodeText<TapOffsets>(json);
  if (!offsets) return offsets;
  for (const auto& [name, size] : {std::pair{"sumX", offsets->sumX.size()}, std::pair{"sumY", offsets->sumY.size()},
                                   std::pair{"count", offsets->count.size()}}) {
    if (size < kKeys)
      return std::unexpected(
          protocol::DecodeError{protocol::DecodeError::Kind::dataCorrupted, name, "needs 26 entries, one per key"});
  }
  return offsets;
}

std::expected<std::string, platform::JSONWriteError> TapOffsets::encode() const {
  return platform::plainJSON(protocol::encode(*this));
}

}  // namespace tamsel::swipe
