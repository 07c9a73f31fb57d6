#pragma once
// The seeded variation of one indicator: from which directions the three strokes arrive and toward
// which they escape, with their depth, distance, bow and wobble phase.
#include <array>

#include "app/indicator/motion/split_mix64.h"

namespace tamsel::app::indicator {

struct DirectionProfile {
  double x = 0;  // unit direction in the plane
  double y = 0;
  double z = 0;  // depth factor
  double distance = 0;
  double bend = 0;
  double depthBend = 0;
  double phase = 0;  // radians
  bool operator==(const DirectionProfile&) const = default;
};

struct Variation {
  std::array<DirectionProfile, 3> entrance;
  std::array<DirectionProfile, 3> escape;

  // Draws entrance, then escape, 19 numbers each, from a generator seeded with `seed` itself.
  static Variation fromSeed(std::uint64_t seed);
  // Three profiles about 120° apart with a drawn common rotation and ±0.23 rad of jitter each.
  static std::array<DirectionProfile, 3> directionSet(SplitMix64& random, bool entrance);
};

}  // namespace tamsel::app::indicator
