#include "app/settings/views/rows/microphone_selection.h"

#include <algorithm>

#include "app/state/app_state.h"

namespace tamsel::app {

MicrophoneSelection& MicrophoneSelection::shared() {
  static MicrophoneSelection selection;
  return selection;
}

void MicrophoneSelection::setUIDs(std::set<std::string> uids) {
  if (uids == uids_) return;
  uids_ = std::move(uids);
  changes_.tell(0);
}

void MicrophoneSelection::toggle(const std::string& uid) {
  if (!uids_.erase(uid)) uids_.insert(uid);
  changes_.tell(0);
}

namespace MicrophoneSelectionActions {

void moveToTop(AppState& appState, const std::vector<std::string>& selected) {
  std::vector<std::string> order = selected;
  for (const auto& entry : appState.priorityListDevices())
    if (std::ranges::find(selected, entry.device.uid) == selected.end()) order.push_back(entry.device.uid);
  appState.setMainListOrder(order);
}

void setKeepOpen(AppState& appState, const std::vector<std::string>& selected, bool keepOpen) {
  for (const auto& uid : selected) {
    const auto& policy = appState.deviceWarmPolicy();
    const auto found = policy.find(uid);
    const bool open = found != policy.end() && found->second;
    if (open != keepOpen) appState.toggleDeviceWarmPolicy(uid);
  }
}

void toGraveyard(AppState& appState, const std::vector<std::string>& selected, MicrophoneSelection& selection) {
  for (const auto& uid : selected) appState.setDeviceHidden(uid, true);
  auto remaining = selection.uids();
  for (const auto& uid : selected) remaining.erase(uid);
  selection.setUIDs(std::move(remaining));
}

void cancel(MicrophoneSelection& selection) { selection.setUIDs({}); }

}  // namespace MicrophoneSelectionActions

}  // namespace tamsel::app
