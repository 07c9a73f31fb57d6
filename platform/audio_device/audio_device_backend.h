#pragma once
// One source of input devices behind the catalog: PulseAudio, a file, a generated signal, or the
// in-memory twin.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio_device/audio_capture_stream.h"
#include "platform/audio_device/audio_device.h"

namespace tamsel::platform {

class AudioDeviceBackend {
 public:
  virtual ~AudioDeviceBackend() = default;
  // The devices as they are now (a cached value: quick, never waits on a server).
  virtual AudioDeviceList devices() const = 0;
  // A stream of one of its devices, not yet started.
  virtual std::expected<std::unique_ptr<AudioCaptureStream>, AudioError> openCapture(const std::string& uid,
                                                                                     CaptureOptions options,
                                                                                     CaptureCallbacks callbacks) = 0;
  // `changed` runs, on any thread, after devices() has taken a new value. Set once, before use.
  virtual void setChangeHandler(std::function<void()> changed) = 0;
};

// The change handler of a backend, safe to replace while the backend's own thread reports.
class ChangeNotifier {
 public:
  void set(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
  }
  void notify() const {
    std::function<void()> changed;
    {
      std::lock_guard lock(mutex_);
      changed = changed_;
    }
    if (changed) changed();
  }

 private:
  mutable std::mutex mutex_;
  std::function<void()> changed_;
};

// The error for a uid that a backend does not list.
AudioError noSuchDevice(const std::string& uid);
// The listed device with `uid`, when the options' channel lies within it.
std::expected<AudioDevice, AudioError> captureDevice(const AudioDeviceList& list, const std::string& uid,
                                                     const CaptureOptions& options);

}  // namespace tamsel::platform
