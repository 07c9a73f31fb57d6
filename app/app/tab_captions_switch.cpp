#include "app/app/tab_captions_switch.h"

namespace tamsel::app {

bool launchTabCaptions(const platform::UserDefaults& standard, const std::function<void(std::string_view)>& log) {
  if (!standard.boolForKey(tabCaptionsEnabledKey)) {
    // The switch as this system sets it: a key of the standard suite's file.
    log("TAB CAPTIONS: caption server OFF (default until the extension trust model exists); developer switch: "
        "\"tabCaptions.enabled\": true in " + standard.path().string());
    return false;
  }
  log("TAB CAPTIONS: caption server enabled by tabCaptions.enabled; starting on 127.0.0.1:8790");
  return true;
}

}  // namespace tamsel::app
