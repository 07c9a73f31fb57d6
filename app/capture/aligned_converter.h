#pragma once
// The streaming 16 kHz converter with its leading silence cut: output sample k of a converter
// started at native sample s stands for the instant s / rate + k / 16000. After n input samples it
// has given floor(n * 16000 / rate) - latency samples (none while that is negative): the newest
// `latency` samples stay inside the filter until later input pushes them out.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/audio_file/audio_converter.h"

namespace tamsel::app::capture {

class AlignedConverter {
 public:
  explicit AlignedConverter(double sourceRate) : converter_(sourceRate, 16000), toSkip_(converter_.latency()) {}

  // Replaces `output` with the converted samples of `input`.
  void convert(std::span<const float> input, std::vector<float>& output) {
    converter_.convert(input, output);
    if (toSkip_ > 0) {
      const auto cut = std::min<std::int64_t>(toSkip_, static_cast<std::int64_t>(output.size()));
      output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(cut));
      toSkip_ -= cut;
    }
  }
  double sourceRate() const { return converter_.sourceRate(); }

 private:
  platform::AudioConverter converter_;
  std::int64_t toSkip_;  // leading silence still to cut
};

}  // namespace tamsel::app::capture
