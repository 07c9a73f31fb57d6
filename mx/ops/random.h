#pragma once
// Counter-based random numbers: the same key always gives the same values (Threefry-2x32, as mlx).
#include <optional>

#include "mx/core/array.h"

namespace tamsel::mx::random {

// A key (uint32 [2]) from a seed.
array key(uint64_t seed);
// Seeds the global key used when no key is passed.
void seed(uint64_t seed);
// num independent keys derived from one ([num, 2]).
array split(const array& key, int num);
std::pair<array, array> split(const array& key);
// Raw random bits of `width` bytes per element (1, 2 or 4).
array bits(const Shape& shape, int width = 4, const std::optional<array>& key = std::nullopt, StreamOrDevice s = {});
// Uniform in [low, high).
array uniform(const array& low, const array& high, const Shape& shape, Dtype dtype = float32,
              const std::optional<array>& key = std::nullopt, StreamOrDevice s = {});
array uniform(const Shape& shape, Dtype dtype = float32, const std::optional<array>& key = std::nullopt,
              StreamOrDevice s = {});
// Normal with mean loc and standard deviation scale.
array normal(const Shape& shape, Dtype dtype, float loc, float scale, const std::optional<array>& key = std::nullopt,
             StreamOrDevice s = {});
array normal(const Shape& shape, Dtype dtype = float32, const std::optional<array>& key = std::nullopt,
             StreamOrDevice s = {});
// Integers uniform in [low, high).
array randint(int low, int high, const Shape& shape, Dtype dtype = int32, const std::optional<array>& key = std::nullopt,
              StreamOrDevice s = {});
// Bernoulli draws with probability p.
array bernoulli(float p, const Shape& shape, const std::optional<array>& key = std::nullopt, StreamOrDevice s = {});

}  // namespace tamsel::mx::random
