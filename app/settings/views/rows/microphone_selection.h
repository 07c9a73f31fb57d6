#pragma once
// MicrophoneSelection: the checked microphones of the audio section, by UID, which the bulk-action bar
// acts on. One lives for the process (shared), so closing the settings window keeps it; it is never
// stored. Assigning an equal set tells nobody. Main thread.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/async/change_signal.h"

namespace tamsel::app {

class AppState;

class MicrophoneSelection {
 public:
  static MicrophoneSelection& shared();

  const std::set<std::string>& uids() const { return uids_; }
  void setUIDs(std::set<std::string> uids);
  void toggle(const std::string& uid);
  // Tells its observers after every change.
  platform::ChangeSignal<int>& changes() { return changes_; }

 private:
  std::set<std::string> uids_;
  platform::ChangeSignal<int> changes_;
};

// The bulk actions of the bar "Selected microphones" over `selected` (checked UIDs of the current
// priority order, in that order).
namespace MicrophoneSelectionActions {
// The selected first, in their order, the rest behind them; the selection stays.
void moveToTop(AppState& appState, const std::vector<std::string>& selected);
// Every selected microphone kept open (true) or not; each one already so is left alone.
void setKeepOpen(AppState& appState, const std::vector<std::string>& selected, bool keepOpen);
// Retires every selected microphone, then unchecks them in one change.
void toGraveyard(AppState& appState, const std::vector<std::string>& selected, MicrophoneSelection& selection);
void cancel(MicrophoneSelection& selection);
}  // namespace MicrophoneSelectionActions

}  // namespace tamsel::app
