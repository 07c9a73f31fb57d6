#include "platform/audio_device/memory_audio_devices.h"

#include "platform/audio_device/capture_block_delivery.h"

namespace tamsel::platform {

class MemoryAudioDevices::Stream final : public AudioCaptureStream {
 public:
  Stream(MemoryAudioDevices& owner, AudioDevice device, CaptureOptions options, CaptureCallbacks callbacks)
      : owner_(owner),
        device_(std::move(device)),
        callbacks_(std::move(callbacks)),
        delivery_(device_.inputChannels, device_.nominalSampleRate, options, callbacks_.onBlock, owner.clock_) {}
  ~Stream() override { stop(); }

  AudioFormat format() const override { return {device_.nominalSampleRate, delivery_.deliveredChannels()}; }
  std::expected<void, AudioError> start() override {
    std::lock_guard lock(owner_.mutex_);
    if (!started_) owner_.started_.emplace(device_.uid, this);
    started_ = true;
    return {};
  }
  void stop() override {
    std::lock_guard lock(owner_.mutex_);
    detach();
  }
  std::uint64_t overruns() const override { return delivery_.overruns(); }

  void deliver(std::span<const float> interleaved) {
    delivery_.deliver(interleaved.data(), interleaved.size() / static_cast<std::size_t>(device_.inputChannels));
  }
  void end(const std::optional<AudioError>& error) {
    detach();
    if (callbacks_.onEnd) callbacks_.onEnd(error);
  }

 private:
  void detach() {  // owner locked
    if (!started_) return;
    started_ = false;
    for (auto [it, last] = owner_.started_.equal_range(device_.uid); it != last; ++it) {
      if (it->second == this) {
        owner_.started_.erase(it);
        break;
      }
    }
  }

  MemoryAudioDevices& owner_;
  AudioDevice device_;
  CaptureCallbacks callbacks_;
  CaptureBlockDelivery delivery_;
  bool started_ = false;
};

void MemoryAudioDevices::setDevices(AudioDeviceList list) {
  {
    std::lock_guard lock(mutex_);
    devices_ = std::move(list);
  }
  notifier_.notify();
}

void MemoryAudioDevices::push(const std::string& uid, std::span<const float> interleaved) {
  std::lock_guard lock(mutex_);
  for (auto [it, last] = started_.equal_range(uid); it != last; ++it) it->second->deliver(interleaved);
}

void MemoryAudioDevices::end(const std::string& uid, std::optional<AudioError> error) {
  std::lock_guard lock(mutex_);
  auto [first, last] = started_.equal_range(uid);
  std::vector<Stream*> ending;
  for (auto it = first; it != last; ++it) ending.push_back(it->second);
  for (auto* stream : ending) stream->end(error);
}

std::size_t MemoryAudioDevices::startedStreams(const std::string& uid) const {
  std::lock_guard lock(mutex_);
  return started_.count(uid);
}

AudioDeviceList MemoryAudioDevices::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

std::expected<std::unique_ptr<AudioCaptureStream>, AudioError> MemoryAudioDevices::openCapture(const std::string& uid,
                                                                                              CaptureOptions options,
                                                                                              CaptureCallbacks callbacks) {
  std::lock_guard lock(mutex_);
  auto device = captureDevice(devices_, uid, options);
  if (!device) return std::unexpected(device.error());
  return std::make_unique<Stream>(*this, std::move(*device), options, std::move(callbacks));
}

}  // namespace tamsel::platform
