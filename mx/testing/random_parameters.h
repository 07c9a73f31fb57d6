#pragma once
// Test support: a module's parameters replaced by seeded normal noise, for towers of random weights.
#include <cstdint>

#include "mx/mx.h"

namespace tamsel::mx::testing {

// Every parameter replaced by normal noise of standard deviation `deviation` (norm weights included),
// one key per parameter counted up from `seed`.
inline void randomize(nn::Module& module, uint64_t seed, float deviation = 0.05f) {
  nn::ParameterList random;
  for (const auto& [path, value] : module.flattened_parameters())
    random.emplace_back(path, random::normal(value.shape(), float32, 0.0f, deviation, random::key(seed++)));
  module.update(random);
}

}  // namespace tamsel::mx::testing
