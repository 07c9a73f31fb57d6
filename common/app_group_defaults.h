#pragma once
// The app-group defaults suite that both programs share (suite name: the app group), opened once
// per process and kept open, so that settings read on every key press cost a memory read.
#include <memory>

#include "platform/defaults/user_defaults.h"

namespace tamsel::common {

// None while the suite cannot be opened (each call then tries again).
std::shared_ptr<platform::UserDefaults> appGroupDefaults();

// Sends every settings file set aside (platform::UserDefaults::tellKeptAsideTo) to Tamsel's own
// log ("SETTINGS: …", what `Tamsel logs` shows) and to standard error, with its path and reason.
// Each program calls it first thing.
void logSettingsSetAside();

}  // namespace tamsel::common
