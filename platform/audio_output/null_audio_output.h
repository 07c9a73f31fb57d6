#pragma once
// The output of tests: plays nothing and records every stream and what it was given. Drains
// answer at once, on the caller's thread, with true unless the stream was stopped. A media stream's
// written frames play out on the clock at the stream's rate while it is not paused, as a device
// would take them.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio_output/audio_output.h"
#include "platform/os/clock.h"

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
    std::vector<std::string> channelMap{};  // media streams
    float volume = 1;
    bool muted = false;
    int flushes = 0;
  };

  NullAudioOutput() : NullAudioOutput(Clock::monotonic()) {}
  explicit NullAudioOutput(Clock& clock) : clock_(clock) {}
  ~NullAudioOutput() override;

  std::expected<std::unique_ptr<PlaybackStream>, AudioError> openStream(AudioFormat format, const std::string& name) override;
  std::expected<std::unique_ptr<MediaStream>, AudioError> openMediaStream(AudioFormat format, const std::string& name,
                                                                         const std::vector<std::string>& channelMap) override;
  Watch onDefaultOutputChanged(std::function<void()> changed) override;
  // Every stream opened so far, oldest first.
  std::vector<Played> played() const;
  // As if the user chose another default output: every watch is told, on the caller's thread.
  void changeDefaultOutput();

 private:
  class Stream;
  class Media;
  Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Played>> played_;
  std::vector<std::weak_ptr<std::function<void()>>> watches_;
};

}  // namespace tamsel::platform
