#pragma once
// Test support for the microphone rows: an input device "Mic <uid>" as the device list reports it.
#include <optional>
#include <string>

#include "app/capture/input_device_list.h"

namespace tamsel::app::testing {

inline capture::InputDeviceInfo mic(const std::string& uid, capture::AudioTransport transport = capture::AudioTransport::usb,
                                    std::optional<std::string> modelUID = std::nullopt,
                                    std::optional<std::string> manufacturer = std::nullopt) {
  capture::InputDeviceInfo device;
  device.uid = uid;
  device.name = "Mic " + uid;
  device.transport = transport;
  device.modelUID = std::move(modelUID);
  device.manufacturer = std::move(manufacturer);
  return device;
}

}  // namespace tamsel::app::testing
