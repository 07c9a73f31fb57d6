#include "app/diagnostics/audio_diagnostics.h"

#include <charconv>
#include <cstdio>

#include "platform/audio_device/pulse_audio_devices.h"

namespace tamsel::app::diagnostics::AudioDiagnostics {

namespace {

std::string rule() {
  std::string line;
  for (int i = 0; i < 40; ++i) line += "\u2501";
  return line + "\n";
}

std::string hex(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", code);
  return text;
}

std::string flag(bool value) { return value ? "true" : "false"; }

// The shortest decimal that reads back as the same number, always with a fractional part.
std::string decimal(double value) {
  char text[64];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  std::string written(text, end);
  if (written.find_first_of(".en") == std::string::npos) written += ".0";
  return written;
}

void line(std::string& out, const char* label, const std::string& value) {
  out += label;
  out += value;
  out += "\n";
}

void block(std::string& out, const platform::AudioDevice& device, const std::optional<std::string>& defaultUID) {
  out += rule();
  line(out, "Device: ", device.name);
  out += rule();
  line(out, "  UID:           ", device.uid);
  line(out, "  Model ID:      ", device.modelUID.value_or(""));
  line(out, "  Manufacturer:  ", device.manufacturer.value_or(""));
  line(out, "  Device Type:   ", device.formFactor.value_or(""));
  line(out, "  Is Default:    ", flag(defaultUID && *defaultUID == device.uid));
  line(out, "  Is Connected:  ", flag(device.isAlive));
  line(out, "  Is Suspended:  ", flag(device.isSuspended.value_or(false)));

  // Every source has its server index, so every block has the section.
  out += "\n  --- CoreAudio Properties ---\n";
  line(out, "  Source Index:  ", std::to_string(device.index));
  if (device.transportType != 0) {
    line(out, "  Transport:     ", transportName(device.transportType));
    line(out, "  Transport Raw: 0x", hex(device.transportType) + " (" + fourCC(device.transportType) + ")");
  }
  line(out, "  CA Name:       ", device.name);
  if (device.manufacturer) line(out, "  CA Manufacturer: ", *device.manufacturer);
  if (device.modelUID) line(out, "  Model UID:     ", *device.modelUID);
  if (device.iconName) line(out, "  Icon:          ", *device.iconName);
  line(out, "  Is Alive:      ", flag(device.isAlive));
  if (device.isRunning) line(out, "  Is Running:    ", flag(*device.isRunning));
  line(out, "  Input Channels: ", std::to_string(device.inputChannels));
  if (device.nominalSampleRate > 0) line(out, "  Sample Rate:   ", decimal(device.nominalSampleRate) + " Hz");
  if (device.latencyFrames) line(out, "  Input Latency: ", std::to_string(*device.latencyFrames) + " frames");
  out += "\n";
}

}  // namespace

std::string transportName(std::uint32_t code) {
  using platform::fourCharCode;
  switch (code) {
    case fourCharCode("bltn"): return "Built-in";
    case fourCharCode("usb "): return "USB";
    case fourCharCode("blue"): return "Bluetooth";
    case fourCharCode("blea"): return "Bluetooth LE";
    case fourCharCode("1394"): return "FireWire";
    case fourCharCode("thun"): return "Thunderbolt";
    case fourCharCode("pci "): return "PCI";
    case fourCharCode("grup"): return "Aggregate";
    case fourCharCode("virt"): return "Virtual";
    default: return "Unknown (0x" + hex(code) + ")";
  }
}

std::string fourCC(std::uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

std::string report(const platform::AudioDeviceList& list) {
  if (list.devices.empty()) return "No audio input devices found.\n";
  std::string out;
  for (const auto& device : list.devices) block(out, device, list.defaultUID);
  return out;
}

std::string dumpAllDevices(const platform::PulseServer& server, platform::Clock& clock) {
  platform::AudioDeviceList list;
  if (auto connection = platform::PulseConnection::connect(server, clock)) {
    if (auto sources = platform::PulseAudioDevices::create(*connection)) list = (*sources)->devices();
  }
  return report(list);
}

std::string dumpAllDevices() { return dumpAllDevices(platform::PulseServer::fromEnvironment(), platform::Clock::monotonic()); }

}  // namespace tamsel::app::diagnostics::AudioDiagnostics
