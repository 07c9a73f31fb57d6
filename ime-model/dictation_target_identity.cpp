#include "ime-model/dictation_target_identity.h"

namespace tamsel::ime_model {

std::size_t DictationTargetIdentity::hashValue() const {
  std::size_t seed = std::hash<std::int32_t>{}(processIdentifier);
  auto combine = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  combine(std::hash<std::string>{}(windowToken));
  combine(std::hash<std::string>{}(elementToken));
  return seed;
}

}  // namespace tamsel::ime_model
