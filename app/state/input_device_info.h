#pragma once
// How the interface shows and stores one input device: the transport's stored raw value, a row's
// subtitle and icon, and the known-device record of "audio.knownDevices".
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/capture/input_device_list.h"
#include "platform/defaults/defaults_value.h"

namespace tamsel::app {

// "Built-in", "USB", "Bluetooth", "Continuity", "Virtual", "Aggregate", and "External" for unknown.
std::string_view rawValue(capture::AudioTransport transport);
// Exactly those seven strings (case-sensitive); none for anything else.
std::optional<capture::AudioTransport> parseAudioTransport(std::string_view raw);

// The manufacturer (when not empty) and "Default" (for the default input), joined by " · ".
std::optional<std::string> subtitle(const capture::InputDeviceInfo& device);
// The symbol of the device's icon; none for a Focusrite interface, which has an image of its own.
std::optional<std::string> iconName(const capture::InputDeviceInfo& device);

// The known-device record: "uid", "name", "transport" always; "isBuiltIn" ("true"), "modelUID" and
// "manufacturer" only when they apply. isDefault is not stored.
platform::DefaultsDictionary knownDeviceRecord(const capture::InputDeviceInfo& device);
// None for a record without "uid" or "name"; an unknown transport reads as unknown.
std::optional<capture::InputDeviceInfo> knownDevice(const std::map<std::string, std::string>& record);

}  // namespace tamsel::app
