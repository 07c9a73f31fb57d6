#pragma once
// Starting this program again: as the media player beside the running instance (platform's detached
// start), or once it has quit (after its executable was replaced on disk, whose path now names the new
// file, and the settings' restart): a shell that probes this process with signal 0 every 0.2 s and starts the program once
// it has gone, since a new start beside it would hand its launch over to it. The pid and the path
// reach the shell as arguments, never inside the script's text, so no character of the path is read
// by the shell.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/onboarding/app_relaunch.h"

namespace tamsel::app {

// The path this program was started as: platform::programFile() read once, as the program loaded. A
// rebuild later renames or replaces the file, and the link then names whatever the linker made of
// the old one (its temporary name), while the new program sits at this path.
const std::optional<std::filesystem::path>& startedProgramPath();

// Starts `program player` (the player mode, a process of its own, no child of this one) without
// waiting for it; the error's text when it could not be started.
std::expected<void, std::string> startPlayerMode(const std::filesystem::path& program);

// Starts, without waiting, a shell that waits while `pid` answers signal 0 and then runs `program`,
// with no signal blocked; the error's text when the shell could not be started.
std::expected<void, std::string> startRelaunchAfterExit(pid_t pid, const std::filesystem::path& program);

// The settings' and the setup's restart: schedules the relaunch of this program after this process's
// exit, logs "RESTART: quitting; reopening <path>" and asks the application to quit; when it cannot
// be scheduled, logs "RESTART: could not schedule the relaunch: <why>" and the application runs on.
class ScheduledAppRelaunch final : public AppRelaunch {
 public:
  struct Surroundings {
    std::function<std::optional<std::filesystem::path>()> program;  // startedProgramPath
    std::function<std::expected<void, std::string>(pid_t, const std::filesystem::path&)> schedule;  // startRelaunchAfterExit
    std::function<void(std::string_view)> log;  // one "APP" line of the text log
    std::function<void()> quit;                 // the quit controller's orderly quit
  };
  explicit ScheduledAppRelaunch(Surroundings surroundings) : s_(std::move(surroundings)) {}
  void restart() override;

 private:
  Surroundings s_;
};

}  // namespace tamsel::app
