#pragma once
// Input devices without a sound server, for tests and headless runs: a WAV (any file libsndfile
// reads) played in real time, and a generated signal (a sine, or silence at 0 Hz). Both are paced
// on a platform::Clock and listed under fixed uids.
#include <filesystem>
#include <memory>

#include "platform/audio_device/audio_device_backend.h"
#include "platform/audio_device/paced_capture_stream.h"
#include "platform/os/clock.h"

namespace tamsel::platform {

class FileAudioDevice final : public AudioDeviceBackend {
 public:
  static constexpr const char* uid = "tamsel-file";
  // Checks that the file can be read; its rate and channel count become the device's.
  static std::expected<std::unique_ptr<FileAudioDevice>, AudioError> open(std::filesystem::path path, AtSourceEnd atEnd,
                                                                          Clock& clock);

  AudioDeviceList devices() const override;
  std::expected<std::unique_ptr<AudioCaptureStream>, AudioError> openCapture(const std::string& uid, CaptureOptions options,
                                                                             CaptureCallbacks callbacks) override;
  void setChangeHandler(std::function<void()>) override {}  // never changes

 private:
  FileAudioDevice(std::filesystem::path path, AtSourceEnd atEnd, Clock& clock, AudioDevice device);
  std::filesystem::path path_;
  AtSourceEnd atEnd_;
  Clock& clock_;
  AudioDevice device_;
};

class ToneAudioDevice final : public AudioDeviceBackend {
 public:
  static constexpr const char* uid = "tamsel-tone";
  static constexpr double sampleRate = 48000;
  static constexpr double amplitude = 0.5;
  // A sine of `hertz` (silence for 0), mono at 48 kHz; `isDefault` makes it the backend's default.
  ToneAudioDevice(double hertz, bool isDefault, Clock& clock);

  AudioDeviceList devices() const override;
  std::expected<std::unique_ptr<AudioCaptureStream>, AudioError> openCapture(const std::string& uid, CaptureOptions options,
                                                                             CaptureCallbacks callbacks) override;
  void setChangeHandler(std::function<void()>) override {}

 private:
  double hertz_;
  bool isDefault_;
  Clock& clock_;
};

}  // namespace tamsel::platform
