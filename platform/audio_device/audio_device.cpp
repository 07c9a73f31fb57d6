#include "platform/audio_device/audio_device.h"

#include <algorithm>
#include <tuple>

namespace tamsel::platform {

std::uint32_t transportTypeFor(const std::optional<std::string>& bus, const std::optional<std::string>& formFactor) {
  if (formFactor == "internal" || bus == "pci" || bus == "platform") return audio_transport::builtIn;
  if (!bus) return audio_transport::virtualDevice;
  if (*bus == "usb") return audio_transport::usb;
  if (*bus == "bluetooth") return audio_transport::bluetooth;
  if (*bus == "thunderbolt") return audio_transport::thunderbolt;
  return 0;
}

bool AudioDevice::sameListing(const AudioDevice& other) const {
  auto key = [](const AudioDevice& d) {
    return std::tie(d.uid, d.index, d.name, d.manufacturer, d.modelUID, d.bus, d.formFactor, d.transportType, d.inputChannels,
                    d.nominalSampleRate, d.isAlive, d.isDefault, d.iconName);
  };
  return key(*this) == key(other);
}

const AudioDevice* AudioDeviceList::find(std::string_view uid) const {
  auto it = std::find_if(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.uid == uid; });
  return it == devices.end() ? nullptr : &*it;
}

bool AudioDeviceList::sameListing(const AudioDeviceList& other) const {
  return defaultUID == other.defaultUID &&
         std::equal(devices.begin(), devices.end(), other.devices.begin(), other.devices.end(),
                    [](const AudioDevice& a, const AudioDevice& b) { return a.sameListing(b); });
}

}  // namespace tamsel::platform
