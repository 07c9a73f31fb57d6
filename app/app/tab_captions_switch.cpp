#include "app/app/tab_captions_switch.h"

namespace tamsel::app {

bool launchTabCaptions(const platform::UserDefaults& standard, const std::function<void(std::string_view)>& log) {
  if (!standard.boolForKey(tabCaptionsEnabledKey)) {
    log("TAB CAPTIONS: caption server OFF (default until the extension trust model exists); developer switch: "
        "defaults write <bundle id> tabCaptions.enabled -bool true");
    return false;
  }
  log("TAB CAPTIONS: caption server enabled by tabCaptions.enabled; starting on 127.0.0.1:8790");
  return true;
}

}  // namespace tamsel::app
