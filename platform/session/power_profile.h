#pragma once
// power-profiles-daemon's active profile ("power-saver", "balanced", "performance"), the Linux form
// of a low-power mode, read over the program's one system-bus connection.
#include <optional>
#include <string>

#include "platform/session/system_bus.h"

namespace tamsel::platform::session {

// The ActiveProfile property (the org.freedesktop.UPower.PowerProfiles name, else the older
// net.hadess.PowerProfiles); none without a bus or when neither answers within the bus's timeout.
// Blocks the calling thread for that long at most: call it off the main thread.
std::optional<std::string> activePowerProfile(const SystemBus* bus);

}  // namespace tamsel::platform::session
