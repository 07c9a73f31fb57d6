#pragma once
// PulseAudio's sources as input devices. Monitor sources of sinks are no microphones and are left
// out; the uid is the source name. The list is kept current from the server's change events, on
// the loop's thread, and is empty once the server has gone away.
#include <memory>
#include <mutex>
#include <set>

#include "platform/audio_device/audio_device_backend.h"
#include "platform/audio_device/pulse_connection.h"

namespace tamsel::platform {

class PulseAudioDevices final : public AudioDeviceBackend {
 public:
  // Subscribes to the server's source and server events and waits (bounded) for the first list.
  static std::expected<std::unique_ptr<PulseAudioDevices>, AudioError> create(std::shared_ptr<PulseConnection> connection);
  ~PulseAudioDevices() override;

  AudioDeviceList devices() const override;
  // A record stream at the source's own rate and channel count, 32-bit float, in 10 ms blocks.
  std::expected<std::unique_ptr<AudioCaptureStream>, AudioError> openCapture(const std::string& uid, CaptureOptions options,
                                                                             CaptureCallbacks callbacks) override;
  void setChangeHandler(std::function<void()> changed) override { notifier_.set(std::move(changed)); }

 private:
  struct Refresh;
  explicit PulseAudioDevices(std::shared_ptr<PulseConnection> connection);
  void refresh();  // loop locked
  void publish(AudioDeviceList list);
  void refreshesCancelled();  // loop locked


  std::shared_ptr<PulseConnection> connection_;
  PulseConnection::ListenerID deathListener_ = 0;
  std::set<Refresh*> pending_;  // reads under way (loop locked)
  mutable std::mutex mutex_;  // guards devices_ and published_
  AudioDeviceList devices_;
  bool published_ = false;
  ChangeNotifier notifier_;
};

}  // namespace tamsel::platform
