#pragma once
// The default output device's main volume as a number in 0…1, read and set.
#include <expected>
#include <optional>
#include <vector>

#include "platform/audio_device/audio_error.h"

namespace tamsel::platform {

class OutputVolume {
 public:
  virtual ~OutputVolume() = default;
  virtual std::expected<float, AudioError> volume() = 0;
  // Clamps to 0…1 and keeps the balance between the channels (the loudest one takes the value).
  virtual std::expected<void, AudioError> setVolume(float volume) = 0;
};

// The in-memory twin: a stored value, every value set, and an error to answer with when told.
class MemoryOutputVolume final : public OutputVolume {
 public:
  explicit MemoryOutputVolume(float volume = 1) : volume_(volume) {}
  std::expected<float, AudioError> volume() override;
  std::expected<void, AudioError> setVolume(float volume) override;

  std::optional<AudioError> failure;  // answered by both calls while set
  const std::vector<float>& sets() const { return sets_; }

 private:
  float volume_;
  std::vector<float> sets_;
};

}  // namespace tamsel::platform
