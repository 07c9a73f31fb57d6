// Tamsel: the resident dictation program. The same executable is the "logs" command, the
// "input-method-select" helper and the application, tried in that order.
#include <string>
#include <vector>

#include "app/app/tamsel_app.h"
#include "app/app/tamsel_entry.h"
#include "app/logs/tamsel_log_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  return tamsel::app::runEntry(arguments, {.logs = tamsel::app::TamselLogCommand::runIfRequested,
                                           .selectInputMethod = tamsel::app::TamselApp::runSelectHelper,
                                           .application = tamsel::app::TamselApp::run});
}
