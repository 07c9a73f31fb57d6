#include "platform/audio_device/virtual_audio_devices.h"

#include <cmath>
#include <numbers>

#include "platform/audio_file/audio_file.h"

namespace tamsel::platform {

namespace {

class FileSource final : public SampleSource {
 public:
  explicit FileSource(AudioFile file) : file_(std::move(file)) {}
  AudioFormat format() const override { return file_.format(); }
  std::expected<std::size_t, AudioError> read(std::span<float> out) override {
    auto got = file_.read(out);
    if (!got) return std::unexpected(AudioError{"capture from " + std::string(FileAudioDevice::uid), got.error().description()});
    return *got;
  }

 private:
  AudioFile file_;
};

class ToneSource final : public SampleSource {
 public:
  explicit ToneSource(double hertz) : step_(2 * std::numbers::pi * hertz / ToneAudioDevice::sampleRate) {}
  AudioFormat format() const override { return {ToneAudioDevice::sampleRate, 1}; }
  std::expected<std::size_t, AudioError> read(std::span<float> out) override {
    for (auto& x : out) {
      // The phase is kept from the sample count, so it never drifts over a long run.
      x = static_cast<float>(ToneAudioDevice::amplitude * std::sin(step_ * static_cast<double>(n_)));
      n_ = (n_ + 1) % static_cast<std::int64_t>(ToneAudioDevice::sampleRate * 100);
    }
    return out.size();
  }

 private:
  double step_;
  std::int64_t n_ = 0;
};

AudioDevice virtualDevice(std::string uid, std::string name, AudioFormat format, bool isDefault) {
  AudioDevice device;
  device.uid = std::move(uid);
  device.name = std::move(name);
  device.manufacturer = "Tamsel";
  device.transportType = audio_transport::virtualDevice;
  device.inputChannels = format.channels;
  device.nominalSampleRate = format.sampleRate;
  device.isDefault = isDefault;
  return device;
}

}  // namespace

FileAudioDevice::FileAudioDevice(std::filesystem::path path, AtSourceEnd atEnd, Clock& clock, AudioDevice device)
    : path_(std::move(path)), atEnd_(atEnd), clock_(clock), device_(std::move(device)) {}

std::expected<std::unique_ptr<FileAudioDevice>, AudioError> FileAudioDevice::open(std::filesystem::path path,
                                                                                  AtSourceEnd atEnd, Clock& clock) {
  auto file = AudioFile::open(path);
  if (!file) return std::unexpected(AudioError{"open the file input " + path.string(), file.error().description()});
  auto device = virtualDevice(uid, "File " + path.filename().string(), file->format(), true);
  return std::unique_ptr<FileAudioDevice>(new FileAudioDevice(std::move(path), atEnd, clock, std::move(device)));
}

AudioDeviceList FileAudioDevice::devices() const { return {{device_}, device_.uid}; }

std::expected<std::unique_ptr<AudioCaptureStream>, AudioError> FileAudioDevice::openCapture(const std::string& uid,
                                                                                           CaptureOptions options,
                                                                                           CaptureCallbacks callbacks) {
  if (uid != device_.uid) return std::unexpected(noSuchDevice(uid));
  // Every stream plays the file from its start.
  auto file = AudioFile::open(path_);
  if (!file) return std::unexpected(AudioError{"capture from " + uid, file.error().description()});
  return std::make_unique<PacedCaptureStream>(std::make_unique<FileSource>(std::move(*file)), atEnd_, clock_, options,
                                              std::move(callbacks));
}

ToneAudioDevice::ToneAudioDevice(double hertz, bool isDefault, Clock& clock)
    : hertz_(hertz), isDefault_(isDefault), clock_(clock) {}

AudioDeviceList ToneAudioDevice::devices() const {
  const auto name = hertz_ > 0 ? "Tone " + std::to_string(static_cast<long>(std::lround(hertz_))) + " Hz" : std::string("Silence");
  auto device = virtualDevice(uid, name, {sampleRate, 1}, isDefault_);
  return {{device}, isDefault_ ? std::optional<std::string>(uid) : std::nullopt};
}

std::expected<std::unique_ptr<AudioCaptureStream>, AudioError> ToneAudioDevice::openCapture(const std::string& uid,
                                                                                           CaptureOptions options,
                                                                                           CaptureCallbacks callbacks) {
  if (uid != ToneAudioDevice::uid) return std::unexpected(noSuchDevice(uid));
  return std::make_unique<PacedCaptureStream>(std::make_unique<ToneSource>(hertz_), AtSourceEnd::silence, clock_, options,
                                              std::move(callbacks));
}

}  // namespace tamsel::platform
