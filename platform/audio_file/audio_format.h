#pragma once
// The shape of a stream of samples: frames per second and samples per frame (interleaved).
namespace tamsel::platform {

struct AudioFormat {
  double sampleRate = 0;  // Hz
  int channels = 0;       // samples per frame

  bool operator==(const AudioFormat&) const = default;
};

}  // namespace tamsel::platform
