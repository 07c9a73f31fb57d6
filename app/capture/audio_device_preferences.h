#pragma once
// The per-device settings of the audio inputs, each read from and written to the defaults suite it
// is given (the application passes the app-group suite): the chosen input channel of a
// multi-channel device, the reordering of the device priority list, and the move of the old global
// keep-warm switch into per-device flags.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/capture/device_catalog.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::app::capture {

namespace AudioDevicePreferences {

inline constexpr std::string_view inputChannelKey = "audio.deviceInputChannel";  // uid → 1-based channel
inline constexpr std::string_view warmPolicyKey = "audio.deviceWarmPolicy";      // uid → keep warm while idle
inline constexpr std::string_view knownDevicesKey = "audio.knownDevices";        // [{"uid", "transport", …}]
inline constexpr std::string_view keepInterfacesWarmKey = "audio.keepInterfacesWarm";  // the old global switch

// Removes the old switch; when it was on, every USB or Thunderbolt input (listed now, or known as
// "USB") without a flag of its own gets the keep-warm flag.
void migrateKeepInterfacesWarm(platform::UserDefaults& defaults, const DeviceCatalog& catalog);

// None for no uid, a device the catalog lacks, a built-in or a one-channel device; else the stored
// channel when it lies within the device's channels, else 1.
std::optional<int> inputChannel(const std::optional<std::string>& uid, const platform::UserDefaults& defaults,
                                const DeviceCatalog& catalog);
void setInputChannel(int channel, const std::string& uid, platform::UserDefaults& defaults);

// The priority list after dropping `uid` onto `target`: it takes the target's position (so it lands
// after the target when dragged down, before it when dragged up); unchanged when either is missing
// or both are the same.
std::vector<std::string> dragging(const std::string& uid, const std::string& target, std::vector<std::string> list);

}  // namespace AudioDevicePreferences

}  // namespace tamsel::app::capture
