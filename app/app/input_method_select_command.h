#pragma once
// "Tamsel input-method-select": the helper the application starts in a fresh process to select its
// input method on the desktop the backend settings name (app/bridge/installation's select command).
#include <optional>
#include <span>
#include <string>

namespace tamsel::app {

// None when the arguments do not ask for it; otherwise it ends the process itself with the command's
// status (1 without a desktop that has input sources), or answers the stores' failure status.
std::optional<int> runInputMethodSelectIfRequested(std::span<const std::string> arguments);

}  // namespace tamsel::app
