#pragma once
// The developer switch of the browser-tab caption server ("tabCaptions.enabled" in the standard
// store, off when absent), read once at launch; with it on, the application starts its
// TabCaptionController (tab_caption_controller.h).
#include <functional>
#include <string_view>

#include "platform/defaults/user_defaults.h"

namespace tamsel::app {

inline constexpr std::string_view tabCaptionsEnabledKey = "tabCaptions.enabled";

// Writes the switch's lines to `log`; true when the switch is on.
bool launchTabCaptions(const platform::UserDefaults& standard, const std::function<void(std::string_view)>& log);

}  // namespace tamsel::app
