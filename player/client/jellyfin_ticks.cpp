#include "player/client/jellyfin_ticks.h"

#include <cmath>
#include <limits>

namespace tamsel::player::JellyfinTicks {

std::int64_t ticks(double seconds) {
  const double rounded = std::round(seconds * perSecond);
  if (std::isnan(rounded)) return 0;
  // 2^63 is exactly representable; every double below it converts without overflow.
  constexpr double limit = 9223372036854775808.0;
  if (rounded >= limit) return std::numeric_limits<std::int64_t>::max();
  if (rounded < -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

double seconds(std::int64_t ticks) { return static_cast<double>(ticks) / perSecond; }

}  // namespace tamsel::player::JellyfinTicks
