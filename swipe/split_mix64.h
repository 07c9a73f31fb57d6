#pragma once
// Random sources of unsigned 64-bit values, and SplitMix64, the seeded one (the published step), so
// that a seed reproduces every synthetic trace and context sample.
#include <cstdint>

namespace tamsel::swipe {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual std::uint64_t next() = 0;
};

class SplitMix64 final : public RandomSource {
 public:
  explicit SplitMix64(std::uint64_t seed) : state(seed) {}
  std::uint64_t next() override {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  std::uint64_t state;
};

}  // namespace tamsel::swipe
