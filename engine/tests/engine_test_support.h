#pragma once
// What the engine's tests share: seeded normal noise for weights and inputs, the largest
// element-wise difference of two results, and a file's bytes.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "mx/mx.h"
#include "platform/base/file.h"

namespace tamsel::engine::testing {

// Normal noise of standard deviation `scale`, float32, the same for the same seed.
inline mx::array randn(const mx::Shape& shape, uint64_t seed, float scale = 1.0f) {
  return mx::random::normal(shape, mx::float32, 0.0f, scale, mx::random::key(seed));
}

// The largest |a − b| over all elements, both taken as float32.
inline float maxAbsDifference(const mx::array& a, const mx::array& b) {
  return mx::max(mx::abs(mx::subtract(mx::astype(a, mx::float32), mx::astype(b, mx::float32)))).item<float>();
}

// A file's bytes; none when it cannot be read.
inline std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
  return platform::readFileBytes(path).value_or(std::vector<std::uint8_t>{});
}

}  // namespace tamsel::engine::testing
