#include "engine/driver/dictation_setup.h"

#include <algorithm>
#include <cmath>

namespace tamsel::engine {

int64_t DictationSetup::pulseFrames(const EncoderStreamPolicy& policy) { return policy.pulseFrames.value_or(100); }

int64_t DictationSetup::realPulseMs() const {
  return std::lround(static_cast<double>(pulseFrames()) * 10.0 * static_cast<double>(liveSpeed));
}

bool DictationSetup::validLiveSpeed(float speed) { return std::isfinite(speed) && speed > 0; }

EncoderStreamPolicy DictationSetup::atLiveSpeed(const EncoderStreamPolicy& policy, float speed) {
  if (speed == 1.0f || !validLiveSpeed(speed)) return policy;
  const int64_t pulse = pulseFrames(policy);
  const int64_t shorter =
      std::clamp<int64_t>(std::llround(static_cast<double>(pulse) / static_cast<double>(speed)), 1, pulse);
  const auto handoff = policy.handoff == EncoderStreamPolicy::Handoff::delayed ? EncoderStreamPolicy::Handoff::replace
                                                                                : policy.handoff;
  return EncoderStreamPolicy(policy.execution, policy.windowChunks, policy.rightChunks, handoff, policy.band, shorter);
}

}  // namespace tamsel::engine
