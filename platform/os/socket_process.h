#pragma once
// Which process holds a socket, by the socket's inode: the /proc/<pid>/fd links of the processes
// of one user ("socket:[N]"). The processes in `first` are looked at before the rest, so that a
// server that asks about the same few peers again and again (one program's reconnect loop) reads
// a few folders, not every process's. None when no process of that user that this one may look
// into holds it (another user's, or one that is not dumpable).
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>

namespace tamsel::platform {

std::optional<pid_t> processOfSocket(std::uint64_t inode, uid_t user, std::span<const pid_t> first = {});

}  // namespace tamsel::platform
