#pragma once
// The published SplitMix64 generator: one 64-bit word of state, one output per step. The indicator
// draws its per-dictation variation from it, so a seed always gives the same animation.
#include <cstdint>

namespace tamsel::app::indicator {

struct SplitMix64 {
  std::uint64_t state;

  explicit SplitMix64(std::uint64_t seed) : state(seed) {}
  std::uint64_t next() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A uniform number in [0, 1) from the top 53 bits of the next output.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

}  // namespace tamsel::app::indicator
