// Tamsel: the resident dictation program. The same executable is "--version", the "logs" command, the
// "input-method-select" helper, "add-to-vocabulary", "dictation-key", "open", the "player" window, "model" and the
// application, tried in that order.
#include <iostream>
#include <string>
#include <vector>

#include "app/app/dictation_key_command.h"
#include "app/app/input_method_select_command.h"
#include "app/app/model_command.h"
#include "app/app/tamsel_app.h"
#include "app/app/tamsel_entry.h"
#include "app/app/settings_url_service.h"
#include "app/app/version_summary.h"
#include "app/app/vocabulary_service.h"
#include "app/logs/tamsel_log_command.h"
#include "app/player_window/player_mode.h"
#include "common/app_group_defaults.h"

int main(int argc, char** argv) {
  tamsel::common::logSettingsSetAside();
  const std::vector<std::string> arguments(argv, argv + argc);
  return tamsel::app::runEntry(arguments, {.version = [](std::span<const std::string> a) {
                                             return tamsel::app::runVersionIfRequested(a, std::cout);
                                           },
                                           .logs = tamsel::app::TamselLogCommand::runIfRequested,
                                           .selectInputMethod = tamsel::app::runInputMethodSelectIfRequested,
                                           .addToVocabulary = tamsel::app::runAddToVocabularyIfRequested,
                                           .dictationKey = tamsel::app::runDictationKeyIfRequested,
                                           .openURL = tamsel::app::runOpenURLIfRequested,
                                           .player = tamsel::app::player_window::runPlayerIfRequested,
                                           .model = tamsel::app::runModelCommandIfRequested,
                                           .application = tamsel::app::TamselApp::run});
}
