#pragma once
// The audio section's items: the input level, the microphones in order of preference (silent ones
// folded away unless shown, the bulk bar while some are checked), the retired ones under "Graveyard"
// (or the drop area while none is), hearing oneself, sounds and ducking. A plain function of what it
// reads: the settings window calls it again whenever one of those changes. Main thread.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/settings/settings_item.h"
#include "app/settings/views/rows/microphone_row.h"

namespace tamsel::app {

struct AudioSectionServices {
  // The rows' collaborators (state, selection, queue, clock, log, channel counts, input chooser).
  MicrophoneRowContext rows;
  // The silent-input watch: the UIDs giving no signal, whether they are listed, and the switch.
  std::set<std::string> silent;
  bool showSilent = false;
  std::function<void(bool show)> setShowSilent;
  // The rows of "audio.sounds" and "audio.duck", which the audio settings views fill in; none gives
  // a plain line with the title and detail.
  SettingsItem::Row soundsRow = {};
  SettingsItem::Row duckRow = {};
};

namespace SettingsItems {
std::vector<SettingsItem> audio(const AudioSectionServices& services);
}  // namespace SettingsItems

}  // namespace tamsel::app
