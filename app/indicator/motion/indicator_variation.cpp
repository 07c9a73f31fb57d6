#include "app/indicator/motion/indicator_variation.h"

#include <cmath>
#include <numbers>

namespace tamsel::app::indicator {

Variation Variation::fromSeed(std::uint64_t seed) {
  SplitMix64 random(seed);
  Variation variation;
  variation.entrance = directionSet(random, true);
  variation.escape = directionSet(random, false);
  return variation;
}

std::array<DirectionProfile, 3> Variation::directionSet(SplitMix64& random, bool entrance) {
  constexpr double twoPi = 2 * std::numbers::pi;
  const double base = twoPi * random.uniform();
  std::array<DirectionProfile, 3> profiles;
  for (int i = 0; i < 3; ++i) {
    DirectionProfile& profile = profiles[static_cast<std::size_t>(i)];
    const double angle = base + i * twoPi / 3 + (random.uniform() - 0.5) * 0.46;
    profile.x = std::cos(angle);
    profile.y = std::sin(angle);
    profile.z = (random.uniform() - 0.5) * (entrance ? 1.25 : 0.95);
    profile.distance = (entrance ? 8.5 : 12.5) + 4.5 * random.uniform();
    profile.bend = (random.uniform() - 0.5) * (entrance ? 5.5 : 6.5);
    profile.depthBend = (random.uniform() - 0.5) * (entrance ? 5.0 : 5.5);
    profile.phase = twoPi * random.uniform();
  }
  return profiles;
}

}  // namespace tamsel::app::indicator
