#pragma once
// The device list of every backend in one place: a cached snapshot, devices by uid, a change
// notice when the list or the default changes, and capture from any listed device.
//
// Threads: the snapshot is replaced on the catalog's serial queue ("org.tamsel.audio.catalog") when a
// backend reports a change; observers run there, after the snapshot was replaced, once per real
// change of the listing (a device merely starting to run is none). `mutex_` guards the snapshot and
// the observers; no observer runs under it.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/serial_queue.h"
#include "platform/audio_device/audio_device_backend.h"

namespace tamsel::platform {

class AudioDeviceCatalog {
 public:
  // Devices are listed backend by backend, in this order. The default is the first backend's
  // default that has one.
  explicit AudioDeviceCatalog(std::vector<std::unique_ptr<AudioDeviceBackend>> backends);
  ~AudioDeviceCatalog();
  AudioDeviceCatalog(const AudioDeviceCatalog&) = delete;
  AudioDeviceCatalog& operator=(const AudioDeviceCatalog&) = delete;

  AudioDeviceList snapshot() const;
  std::optional<AudioDevice> device(const std::string& uid) const;

  using ObserverID = std::uint64_t;
  // `changed` gets each new snapshot, on the catalog's queue.
  ObserverID observe(std::function<void(const AudioDeviceList&)> changed);
  void removeObserver(ObserverID id);

  // A capture stream of the device with `uid`, or of the default device when `uid` is absent.
  std::expected<std::unique_ptr<AudioCaptureStream>, AudioError> openCapture(const std::optional<std::string>& uid,
                                                                             CaptureOptions options,
                                                                             CaptureCallbacks callbacks) const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with change handlers that may still be queued
};

}  // namespace tamsel::platform
