#pragma once
// The developer section, shown only while the window's model shows it: loading a pack folder, what
// the engine runs with, the four developer pages (opened as sheets), the multilingual header, the
// debug overlay, the applications without provisional text and the field highlight; and, in canary
// builds, the vocabulary-layout experiment. Every text here is plain English. Main thread.
#include <functional>
#include <string>
#include <vector>

#include "app/settings/settings_item.h"
#include "app/settings/settings_window_model.h"
#include "app/settings/views/rows/engine_details_row.h"
#include "app/settings/views/rows/recognition_option_rows.h"

namespace tamsel::app {

class AppState;
namespace settings_rows {
class PackChoice;
}

struct DeveloperSectionServices {
  AppState& appState;
  settings_rows::PackChoice* choice = nullptr;  // none: the local pack line without its picker
  std::string home;                              // shown as "~" in pack paths
  settings_rows::EngineDetailsRow::Services engine;
  settings_rows::RecognitionOptionServices recognition;  // its suite also holds the field ring's key; its canary flag
                                                          // adds the experiments
  // The floating debug panel: opened for the overlay switched on, closed (and dropped) for off.
  std::function<void()> showDebugPanel;
  std::function<void()> closeDebugPanel;
};

namespace SettingsItems {
std::vector<SettingsItem> developer(const DeveloperSectionServices& services, SettingsWindowModel& model);
std::vector<SettingsItem> vocabularyExperiments(const DeveloperSectionServices& services);
// The section as the window lists it (while it shows the section): the developer items, then in canary
// builds the experiments.
std::vector<SettingsItem> developerSection(const DeveloperSectionServices& services, SettingsWindowModel& model);
// The overlay on or off: the state's flag, then the debug panel opened or closed.
void toggleOverlay(const DeveloperSectionServices& services, bool on);
}  // namespace SettingsItems

}  // namespace tamsel::app
