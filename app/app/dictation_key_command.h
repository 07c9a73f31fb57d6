#pragma once
// "Tamsel dictation-key press|release|toggle": what a compositor's key binding runs on a Wayland
// desktop, where no program may watch the keyboard. It calls the running Tamsel's trigger on the
// session bus (platform/event_tap's KeyTriggerService), which plays the action as the dictation
// key's press or release; a press while one is in force starts nothing more.
#include <optional>
#include <span>
#include <string>

namespace tamsel::app {

// The sub-command, when the arguments ask for it: 0 once the running program took the action; 2
// with the usage on standard error for an unknown action; 1 with the reason when there is no
// session bus or no running Tamsel.
std::optional<int> runDictationKeyIfRequested(std::span<const std::string> arguments);

}  // namespace tamsel::app
