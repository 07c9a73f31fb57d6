#include "platform/audio_output/output_volume.h"

#include <algorithm>

namespace tamsel::platform {

std::expected<float, AudioError> MemoryOutputVolume::volume() {
  if (failure) return std::unexpected(*failure);
  return volume_;
}

std::expected<void, AudioError> MemoryOutputVolume::setVolume(float volume) {
  if (failure) return std::unexpected(*failure);
  volume_ = std::clamp(volume, 0.0f, 1.0f);
  sets_.push_back(volume_);
  return {};
}

}  // namespace tamsel::platform
