#pragma once
// The output of tests: plays nothing and records every stream and what it was given. Drains
// answer at once, on the caller's thread, with true unless the stream was stopped.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio_output/audio_output.h"

namespace tamsel::platform {

class NullAudioOutput final : public AudioOutput {
 public:
  struct Played {
    std::string name;
    AudioFormat format;
    std::vector<float> samples;
    std::vector<std::size_t> writes;  // the size of each write, in samples
    int drains = 0;
    bool stopped = false;
  };

  std::expected<std::unique_ptr<PlaybackStream>, AudioError> openStream(AudioFormat format, const std::string& name) override;
  // Every stream opened so far, oldest first.
  std::vector<Played> played() const;

 private:
  class Stream;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Played>> played_;
};

}  // namespace tamsel::platform
