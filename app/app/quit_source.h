#pragma once
// What names the cause of a quit in its log line: the termination signal with its sender's pid and
// command name ("signal SIGTERM from pid 4242 (bash)"; "?" for a sender unknown or gone), or
// "in-process, no event" for a quit the program asked for itself (the relaunch).
#include <filesystem>
#include <optional>
#include <string>

#include "platform/os/termination_signals.h"

namespace tamsel::app {

// `proc` is where the processes' folders are ("/proc"; a test's own folder).
std::string quitSource(const std::optional<platform::TerminationSignal>& signal,
                       const std::filesystem::path& proc = "/proc");

}  // namespace tamsel::app
