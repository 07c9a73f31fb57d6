#include "app/state/input_device_info.h"

#include <array>
#include <utility>

namespace tamsel::app {

using capture::AudioTransport;

namespace {
constexpr std::array<std::pair<AudioTransport, std::string_view>, 7> transportNames = {{
    {AudioTransport::builtIn, "Built-in"},
    {AudioTransport::usb, "USB"},
    {AudioTransport::bluetooth, "Bluetooth"},
    {AudioTransport::continuityCamera, "Continuity"},
    {AudioTransport::virtualDevice, "Virtual"},
    {AudioTransport::aggregate, "Aggregate"},
    {AudioTransport::unknown, "External"},
}};
}  // namespace

std::string_view rawValue(AudioTransport transport) {
  for (auto [kind, raw] : transportNames)
    if (kind == transport) return raw;
  return "External";
}

std::optional<AudioTransport> parseAudioTransport(std::string_view raw) {
  for (auto [kind, name] : transportNames)
    if (name == raw) return kind;
  return std::nullopt;
}

std::optional<std::string> subtitle(const capture::InputDeviceInfo& device) {
  std::string text;
  if (device.manufacturer && !device.manufacturer->empty()) text = *device.manufacturer;
  if (device.isDefault) text += text.empty() ? "Default" : " \u00B7 Default";
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> iconName(const capture::InputDeviceInfo& device) {
  if (device.manufacturer && device.manufacturer->find("Focusrite") != std::string::npos) return std::nullopt;
  if (device.modelUID) {
    if (device.modelUID->find("iPhone") != std::string::npos) return "iphone";
    if (device.modelUID->find("iPad") != std::string::npos) return "ipad";
    if (device.modelUID->find("Studio Display") != std::string::npos) return "display";
  }
  switch (device.transport) {
    case AudioTransport::builtIn: return "laptopcomputer";
    case AudioTransport::usb: return "dot.radiowaves.up.forward";
    case AudioTransport::bluetooth: return "headphones";
    case AudioTransport::continuityCamera: return "iphone";
    case AudioTransport::virtualDevice:
    case AudioTransport::aggregate: return "waveform.circle";
    case AudioTransport::unknown: return "mic";
  }
  return "mic";
}

platform::DefaultsDictionary knownDeviceRecord(const capture::InputDeviceInfo& device) {
  platform::DefaultsDictionary record{
      {"uid", device.uid}, {"name", device.name}, {"transport", std::string(rawValue(device.transport))}};
  if (device.isBuiltIn) record.emplace("isBuiltIn", "true");
  if (device.modelUID) record.emplace("modelUID", *device.modelUID);
  if (device.manufacturer) record.emplace("manufacturer", *device.manufacturer);
  return record;
}

std::optional<capture::InputDeviceInfo> knownDevice(const std::map<std::string, std::string>& record) {
  auto uid = record.find("uid");
  auto name = record.find("name");
  if (uid == record.end() || name == record.end()) return std::nullopt;
  capture::InputDeviceInfo device;
  device.uid = uid->second;
  device.name = name->second;
  auto entry = [&](const char* key) -> std::optional<std::string> {
    auto found = record.find(key);
    return found == record.end() ? std::nullopt : std::optional(found->second);
  };
  device.isBuiltIn = entry("isBuiltIn") == "true";
  device.transport = entry("transport").and_then(parseAudioTransport).value_or(AudioTransport::unknown);
  device.modelUID = entry("modelUID");
  device.manufacturer = entry("manufacturer");
  return device;
}

}  // namespace tamsel::app
