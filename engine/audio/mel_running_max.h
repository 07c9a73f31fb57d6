#pragma once
// The running maximum of a streaming session's raw log10 mel values, and the normalisation against
// it: the whole-clip front end clips 8 below the clip's loudest value, a stream below the loudest
// value heard so far.
#include <algorithm>
#include <limits>
#include <ranges>

namespace tamsel::engine {

struct MelRunningMax {
  float value = -std::numeric_limits<float>::infinity();  // largest value observed; −∞ before any

  // Raises value to the largest of `values`.
  template <std::ranges::input_range R>
  void observe(const R& values) {
    for (float v : values) value = std::max(value, v);
  }
  // Values below this are clipped to it.
  float floor() const { return value - 8.0f; }
  // (max(x, floor) + 4) · 0.25: what the encoder reads.
  static float normalize(float x, float floor) { return (std::max(x, floor) + 4.0f) * 0.25f; }
};

}  // namespace tamsel::engine
