#include "app/settings/views/rows/microphone_drop.h"

#include <algorithm>
#include <vector>

#include "app/capture/audio_device_preferences.h"
#include "app/settings/views/rows/microphone_selection.h"
#include "app/state/app_state.h"

namespace tamsel::app {

namespace {
std::vector<std::string> priorityUIDs(const AppState& appState) {
  std::vector<std::string> uids;
  for (const auto& entry : appState.priorityListDevices()) uids.push_back(entry.device.uid);
  return uids;
}
}  // namespace

void MicrophoneDrop::drop(const std::string& uid, const std::optional<std::string>& target, AppState& appState,
                          MicrophoneSelection& selection) {
  const bool retired = appState.hiddenDeviceUIDs().contains(uid);
  const auto listed = priorityUIDs(appState);
  if (!retired && std::ranges::find(listed, uid) == listed.end()) return;
  if (!target) {
    if (retired) return;
    appState.setDeviceHidden(uid, true);
    auto remaining = selection.uids();
    remaining.erase(uid);
    selection.setUIDs(std::move(remaining));
    return;
  }
  if (retired) {
    auto hidden = appState.hiddenDeviceUIDs();
    hidden.erase(uid);
    appState.setHiddenDeviceUIDs(std::move(hidden));
    appState.persistAudioPreferences(std::nullopt);
  }
  const auto current = priorityUIDs(appState);
  auto moved = capture::AudioDevicePreferences::dragging(uid, *target, current);
  if (moved != current) appState.setMainListOrder(moved);
}

}  // namespace tamsel::app
