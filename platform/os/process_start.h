#pragma once
// Whether a process of this machine still runs, told apart from a later one given the same pid: its
// start, in clock ticks since boot (field 22 of /proc/PID/stat). A record naming a writer keeps the
// pair; the writer runs while the pid's start is still the one recorded.
#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace tamsel::platform {

// The process's start; none when no process has that pid (or its stat cannot be read). An exited
// process not yet reaped still has one.
std::optional<std::uint64_t> processStart(pid_t pid);

// Whether `pid` is a process that started at `start` and has not exited.
bool processRuns(pid_t pid, std::uint64_t start);

}  // namespace tamsel::platform
