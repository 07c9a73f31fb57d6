#pragma once
// The one text form that names where a program's audio input comes from, so that a setting can
// choose: "pulse" (the sound server's sources), "file:PATH" (a file played in real time, then
// silence), "file-once:PATH" (played once, then the stream ends), "tone:HZ" (a generated sine) or
// "silence". Every catalog also lists the generated device, so capture works without a server.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio_device/audio_device_catalog.h"
#include "platform/audio_device/paced_capture_stream.h"
#include "platform/audio_device/pulse_connection.h"

namespace tamsel::platform {

struct AudioBackendChoice {
  enum class Kind { pulse, file, tone };
  Kind kind = Kind::pulse;
  std::filesystem::path path;              // file
  AtSourceEnd atEnd = AtSourceEnd::silence;  // file
  double hertz = 0;                        // tone; 0 is silence

  static std::expected<AudioBackendChoice, AudioError> parse(std::string_view text);
  std::string text() const;
  bool operator==(const AudioBackendChoice&) const = default;
};

// What a program builds its audio from: the catalog, and the Pulse connection that audio output
// shares (absent, with the reason, when the server could not be reached: the catalog then lists the
// generated device only).
struct AudioDevices {
  std::unique_ptr<AudioDeviceCatalog> catalog;
  std::shared_ptr<PulseConnection> pulse;
  std::optional<AudioError> pulseError;
};

// The chosen backend first (its default is the catalog's), then the generated device; a file that
// cannot be read is an error.
std::expected<AudioDevices, AudioError> makeAudioDevices(const AudioBackendChoice& choice, Clock& clock,
                                                         const PulseServer& server = PulseServer::fromEnvironment(),
                                                         Clock::Duration connectTimeout = std::chrono::seconds(2));

}  // namespace tamsel::platform
