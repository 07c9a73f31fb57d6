#pragma once
// Starting this program again once its executable was replaced on disk: a shell that waits a
// second (the old process has left by then) and runs the program's path, which now names the new
// file.
#include <filesystem>
#include <optional>

namespace tamsel::app {

// The file this process was started from, as the path that names it on disk now: the target of
// /proc/self/exe without the " (deleted)" that a replaced file gets. None when unreadable.
std::optional<std::filesystem::path> programPathOnDisk();

// Starts /bin/sh -c 'sleep 1; exec "$0"' with `program` as $0 and does not wait for it; false when
// the shell could not be started.
bool startRelaunchShell(const std::filesystem::path& program);

}  // namespace tamsel::app
