#pragma once
// One audio input device as the device list reports it, and the list with its default.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform {

// A four-character code in one 32-bit value, first character in the top byte ('bltn').
constexpr std::uint32_t fourCharCode(std::string_view code) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// The transport codes the settings and the device report read.
namespace audio_transport {
inline constexpr std::uint32_t builtIn = fourCharCode("bltn");
inline constexpr std::uint32_t usb = fourCharCode("usb ");
inline constexpr std::uint32_t bluetooth = fourCharCode("blue");
inline constexpr std::uint32_t thunderbolt = fourCharCode("thun");
inline constexpr std::uint32_t virtualDevice = fourCharCode("virt");
}  // namespace audio_transport

// The code for a device's bus and form factor as Pulse names them ("device.bus", "device.form_factor"):
// form factor "internal" or bus "pci"/"platform" is built in, "usb", "bluetooth" and "thunderbolt"
// are theirs, no bus at all is virtual (null, pipe and remap sources), anything else 0.
std::uint32_t transportTypeFor(const std::optional<std::string>& bus, const std::optional<std::string>& formFactor);

struct AudioDevice {
  std::string uid;   // stable across runs: the Pulse source name, or a fixed name for file and generated devices
  std::uint32_t index = 0;  // the server's number for it while it exists (Pulse's source index); 0 elsewhere
  std::string name;  // for people
  std::optional<std::string> manufacturer;
  std::optional<std::string> modelUID;
  std::optional<std::string> bus;         // as reported ("usb", "pci", "bluetooth", …)
  std::optional<std::string> formFactor;  // as reported ("internal", "webcam", "headset", …)
  std::uint32_t transportType = 0;        // transportTypeFor(bus, formFactor), or 'virt'
  int inputChannels = 0;
  double nominalSampleRate = 0;  // Hz
  bool isAlive = true;
  bool isDefault = false;
  // What the device report adds where the backend knows it.
  std::optional<std::string> iconName;
  std::optional<bool> isRunning;               // capturing right now (changes without a change notice)
  std::optional<bool> isSuspended;             // idle and closed by the server (changes without a change notice)
  std::optional<std::uint32_t> latencyFrames;  // the source's own latency

  // Equal listings: everything above except what changes while the device is in use.
  bool sameListing(const AudioDevice& other) const;
};

struct AudioDeviceList {
  std::vector<AudioDevice> devices;
  std::optional<std::string> defaultUID;

  const AudioDevice* find(std::string_view uid) const;
  bool sameListing(const AudioDeviceList& other) const;
};

}  // namespace tamsel::platform
