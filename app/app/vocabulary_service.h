#pragma once
// The vocabulary's session-bus entry, the desktop's stand-in for a services-menu item: the running
// Tamsel serves AddToVocabulary(s text) under its bundle identifier, and "Tamsel add-to-vocabulary
// [TEXT]" (the text from its arguments, else standard input) calls it, so that a desktop shortcut
// can hand the program the selection.
#include <optional>
#include <span>
#include <string>

#include "app/settings/session_entries.h"

namespace tamsel::app {


// The sub-command, when the arguments ask for it: 0 once the running program took the text; 1 with
// the reason on standard error when there is no session bus or no running Tamsel.
std::optional<int> runAddToVocabularyIfRequested(std::span<const std::string> arguments);

}  // namespace tamsel::app
