#pragma once
// ModelSummary: the short description of the speech-model pack in use that the overview, the menu-bar
// panel and the settings show (here, below every view area, so all of them reach it): the loaded
// pack's display name (or "Speech model" before one loads, the tray's word: a user does not know a
// pack), the mod in use (at most one, the pack's dictation
// adapter) and how many other mods are installed. Nothing is cached: each read() looks again at the
// engine's loaded-pack record, the defaults and the mods folder. Any thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/defaults/user_defaults.h"

namespace tamsel::app {

struct ModelSummary {
  std::string model;
  std::vector<std::string> mods;
  int available = 0;

  // What stands for the model while no pack's name is known, and titles its rows.
  static constexpr std::string_view unnamed = "Speech model";

  // `suite` is the app-group defaults (none: no mod selection is read).
  static ModelSummary read(platform::UserDefaults* suite);
  static ModelSummary read(platform::UserDefaults* suite, const std::filesystem::path& adaptersRoot);
  bool operator==(const ModelSummary&) const = default;
};

}  // namespace tamsel::app
