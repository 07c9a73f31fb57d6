#pragma once
// RuntimeAudioState: the input devices as the coordinator reports them to the runtime, and the one
// in use.
#include <optional>
#include <string>
#include <vector>

namespace tamsel::app {

// How an input device is connected (Bluetooth covers LE; continuity covers wired and wireless;
// `virtual_` because `virtual` is a keyword).
enum class AudioDeviceTransport { builtIn, usb, bluetooth, continuity, virtual_, aggregate, unknown };

// One input device; its identity is `uid`.
struct AudioDeviceSnapshot {
  std::string uid;
  std::string name;  // shown to the user
  bool isAvailable = false;
  bool isDefault = false;  // the system's default input
  bool isBuiltIn = false;
  AudioDeviceTransport transport = AudioDeviceTransport::unknown;
  std::optional<std::string> modelUID;
  std::optional<std::string> manufacturer;
  bool operator==(const AudioDeviceSnapshot&) const = default;
};

struct RuntimeAudioState {
  std::vector<AudioDeviceSnapshot> devices;
  std::optional<std::string> activeDeviceUID;  // the uid of the device in use
  bool operator==(const RuntimeAudioState&) const = default;

  // No devices and no active device: where the runtime starts.
  static RuntimeAudioState empty() { return {}; }

  // The first listed device whose uid is exactly activeDeviceUID; none when nothing matches (never
  // the default device in its place).
  const AudioDeviceSnapshot* activeDevice() const {
    if (!activeDeviceUID) return nullptr;
    for (const AudioDeviceSnapshot& device : devices)
      if (device.uid == *activeDeviceUID) return &device;
    return nullptr;
  }
};

}  // namespace tamsel::app
