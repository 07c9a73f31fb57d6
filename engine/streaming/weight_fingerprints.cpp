#include "engine/streaming/weight_fingerprints.h"

#include <algorithm>
#include <utility>

#include "engine/streaming/inference_service.h"

namespace tamsel::engine {

uint64_t weightHash(std::span<const uint8_t> bytes) {
  constexpr uint64_t kPrime = 0x100000001b3ull;
  uint64_t hash = 0xcbf29ce484222325ull;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word = 0;
    for (size_t b = 8; b-- > 0;) word = (word << 8) | bytes[i + b];
    hash = (hash ^ word) * kPrime;
  }
  for (; i < bytes.size(); ++i) hash = (hash ^ bytes[i]) * kPrime;
  return hash;
}

std::vector<WeightFingerprint> InferenceService::weightFingerprints() const {
  std::vector<WeightFingerprint> out;
  const std::pair<const char*, const mx::nn::Module*> modules[] = {{"decoder", decoder.get()},
                                                                   {"encoder", encoder.get()}};
  for (const auto& [name, module] : modules)
    for (const auto& [key, value] : module->flattened_parameters()) {
      const mx::array data = mx::contiguous(value);
      const std::span bytes(static_cast<const uint8_t*>(data.raw_data()), data.nbytes());
      out.push_back({std::string(name) + "." + key, weightHash(bytes)});
    }
  std::ranges::stable_sort(out, {}, &WeightFingerprint::path);
  return out;
}

}  // namespace tamsel::engine
