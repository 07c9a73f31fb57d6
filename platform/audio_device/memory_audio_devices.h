#pragma once
// The in-memory twin for tests of the layers above: devices set by the test, blocks pushed by the
// test and delivered on its own thread to the started streams of a device, ends on demand.
#include <map>
#include <mutex>
#include <set>

#include "platform/audio_device/audio_device_backend.h"
#include "platform/os/clock.h"

namespace tamsel::platform {

class MemoryAudioDevices final : public AudioDeviceBackend {
 public:
  // `clock` times the streams' callbacks (overruns).
  explicit MemoryAudioDevices(Clock& clock) : clock_(clock) {}
  // Replaces the listing and reports a change.
  void setDevices(AudioDeviceList list);
  // Interleaved frames at the device's channel count, to every started stream of `uid`.
  void push(const std::string& uid, std::span<const float> interleaved);
  // Ends every started stream of `uid` as a dead device or server would.
  void end(const std::string& uid, std::optional<AudioError> error);
  std::size_t startedStreams(const std::string& uid) const;

  AudioDeviceList devices() const override;
  std::expected<std::unique_ptr<AudioCaptureStream>, AudioError> openCapture(const std::string& uid, CaptureOptions options,
                                                                             CaptureCallbacks callbacks) override;
  void setChangeHandler(std::function<void()> changed) override { notifier_.set(std::move(changed)); }

 private:
  class Stream;
  mutable std::mutex mutex_;  // guards the listing and the started streams; pushes deliver under it
  AudioDeviceList devices_;
  std::multimap<std::string, Stream*> started_;
  ChangeNotifier notifier_;
  Clock& clock_;
};

}  // namespace tamsel::platform
