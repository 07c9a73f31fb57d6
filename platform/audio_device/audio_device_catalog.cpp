#include "platform/audio_device/audio_device_catalog.h"

#include <algorithm>

namespace tamsel::platform {

AudioError noSuchDevice(const std::string& uid) { return {"capture from " + uid, "no such input device"}; }

std::expected<AudioDevice, AudioError> captureDevice(const AudioDeviceList& list, const std::string& uid,
                                                     const CaptureOptions& options) {
  const auto* device = list.find(uid);
  if (device == nullptr) return std::unexpected(noSuchDevice(uid));
  if (options.channel && (*options.channel < 1 || *options.channel > device->inputChannels)) {
    return std::unexpected(AudioError{"capture from " + uid, "input " + std::to_string(*options.channel) + " of " +
                                                                 std::to_string(device->inputChannels) + " does not exist"});
  }
  return *device;
}

struct AudioDeviceCatalog::State {
  std::vector<std::unique_ptr<AudioDeviceBackend>> backends;
  SerialQueue queue{"org.tamsel.audio.catalog"};
  mutable std::mutex mutex;
  AudioDeviceList current;
  std::map<ObserverID, std::function<void(const AudioDeviceList&)>> observers;
  ObserverID nextObserver = 1;

  AudioDeviceList merged() const {
    AudioDeviceList list;
    for (const auto& backend : backends) {
      auto part = backend->devices();
      const bool takesDefault = !list.defaultUID && part.defaultUID;
      if (takesDefault) list.defaultUID = part.defaultUID;
      for (auto& device : part.devices) {
        device.isDefault = takesDefault && device.uid == *part.defaultUID;
        list.devices.push_back(std::move(device));
      }
    }
    return list;
  }

  // On the queue: the new listing, and the observers when it differs from the last.
  void refresh() {
    auto next = merged();
    std::vector<std::function<void(const AudioDeviceList&)>> toCall;
    {
      std::lock_guard lock(mutex);
      const bool changed = !next.sameListing(current);
      current = next;
      if (!changed) return;
      for (const auto& [id, observer] : observers) toCall.push_back(observer);
    }
    for (const auto& observer : toCall) observer(next);
  }
};

AudioDeviceCatalog::AudioDeviceCatalog(std::vector<std::unique_ptr<AudioDeviceBackend>> backends)
    : state_(std::make_shared<State>()) {
  state_->backends = std::move(backends);
  std::weak_ptr<State> weak = state_;
  for (const auto& backend : state_->backends) {
    // The handler runs on the backend's thread (PulseAudio's loop) and holds the state only weakly
    // there: were it to hold the last reference, the backends would be destroyed on their own loop.
    backend->setChangeHandler([weak, queue = state_->queue] {
      queue.async([weak] {
        if (auto alive = weak.lock()) alive->refresh();
      });
    });
  }
  auto first = state_->merged();
  std::lock_guard lock(state_->mutex);
  state_->current = std::move(first);
}

AudioDeviceCatalog::~AudioDeviceCatalog() {
  // Backends may still report from their own threads: detach them before they go.
  for (const auto& backend : state_->backends) backend->setChangeHandler({});
}

AudioDeviceList AudioDeviceCatalog::snapshot() const {
  std::lock_guard lock(state_->mutex);
  return state_->current;
}

std::optional<AudioDevice> AudioDeviceCatalog::device(const std::string& uid) const {
  std::lock_guard lock(state_->mutex);
  if (const auto* found = state_->current.find(uid)) return *found;
  return std::nullopt;
}

AudioDeviceCatalog::ObserverID AudioDeviceCatalog::observe(std::function<void(const AudioDeviceList&)> changed) {
  std::lock_guard lock(state_->mutex);
  const auto id = state_->nextObserver++;
  state_->observers.emplace(id, std::move(changed));
  return id;
}

void AudioDeviceCatalog::removeObserver(ObserverID id) {
  std::lock_guard lock(state_->mutex);
  state_->observers.erase(id);
}

std::expected<std::unique_ptr<AudioCaptureStream>, AudioError> AudioDeviceCatalog::openCapture(
    const std::optional<std::string>& uid, CaptureOptions options, CaptureCallbacks callbacks) const {
  const auto chosen = uid ? uid : snapshot().defaultUID;
  if (!chosen) return std::unexpected(AudioError{"capture from the default input", "no input device"});
  for (const auto& backend : state_->backends) {
    const auto list = backend->devices();
    if (list.find(*chosen) == nullptr) continue;
    auto device = captureDevice(list, *chosen, options);
    if (!device) return std::unexpected(device.error());
    return backend->openCapture(*chosen, options, std::move(callbacks));
  }
  return std::unexpected(noSuchDevice(*chosen));
}

}  // namespace tamsel::platform
