#include "platform/audio_device/audio_backend_choice.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "platform/audio_device/pulse_audio_devices.h"
#include "platform/audio_device/virtual_audio_devices.h"

namespace tamsel::platform {

std::expected<AudioBackendChoice, AudioError> AudioBackendChoice::parse(std::string_view text) {
  auto invalid = [&] {
    return std::unexpected(AudioError{"read the audio input setting \"" + std::string(text) + "\"",
                                      "expected pulse, file:PATH, file-once:PATH, tone:HZ or silence"});
  };
  if (text == "pulse") return AudioBackendChoice{};
  if (text == "silence") return AudioBackendChoice{Kind::tone, {}, AtSourceEnd::silence, 0};
  for (auto [prefix, atEnd] : {std::pair{std::string_view("file:"), AtSourceEnd::silence},
                               std::pair{std::string_view("file-once:"), AtSourceEnd::end}}) {
    if (text.starts_with(prefix)) {
      if (text.size() == prefix.size()) return invalid();
      return AudioBackendChoice{Kind::file, std::filesystem::path(text.substr(prefix.size())), atEnd, 0};
    }
  }
  if (text.starts_with("tone:")) {
    const auto number = text.substr(5);
    double hertz = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), hertz);
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(hertz) || hertz < 0 ||
        hertz >= 24000) {
      return invalid();
    }
    return AudioBackendChoice{Kind::tone, {}, AtSourceEnd::silence, hertz};
  }
  return invalid();
}

std::string AudioBackendChoice::text() const {
  switch (kind) {
    case Kind::pulse:
      return "pulse";
    case Kind::file:
      return (atEnd == AtSourceEnd::end ? "file-once:" : "file:") + path.string();
    case Kind::tone: {
      if (hertz == 0) return "silence";
      char buffer[32];
      const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, hertz);
      return "tone:" + std::string(buffer, end);
    }
  }
  return "pulse";
}

std::expected<AudioDevices, AudioError> makeAudioDevices(const AudioBackendChoice& choice, Clock& clock,
                                                         const PulseServer& server, Clock::Duration connectTimeout) {
  AudioDevices devices;
  std::vector<std::unique_ptr<AudioDeviceBackend>> backends;
  if (choice.kind == AudioBackendChoice::Kind::file) {
    auto file = FileAudioDevice::open(choice.path, choice.atEnd, clock);
    if (!file) return std::unexpected(file.error());
    backends.push_back(std::move(*file));
  }
  if (choice.kind == AudioBackendChoice::Kind::pulse) {
    auto connection = PulseConnection::connect(server, clock, connectTimeout);
    auto pulse = connection ? PulseAudioDevices::create(*connection)
                            : std::expected<std::unique_ptr<PulseAudioDevices>, AudioError>(std::unexpected(connection.error()));
    if (pulse) {
      devices.pulse = *connection;
      backends.push_back(std::move(*pulse));
    } else {
      devices.pulseError = pulse.error();
    }
  }
  const bool toneIsDefault = choice.kind == AudioBackendChoice::Kind::tone;
  backends.push_back(std::make_unique<ToneAudioDevice>(toneIsDefault ? choice.hertz : 0, toneIsDefault, clock));
  devices.catalog = std::make_unique<AudioDeviceCatalog>(std::move(backends));
  return devices;
}

}  // namespace tamsel::platform
