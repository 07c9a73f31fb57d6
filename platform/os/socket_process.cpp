#include "platform/os/socket_process.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace tamsel::platform {

namespace {

bool holds(pid_t pid, const std::string& link) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  if (!fds) return false;
  bool found = false;
  char target[64];
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t length = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target);
    if (length > 0 && static_cast<std::size_t>(length) == link.size() && link.compare(0, link.size(), target, length) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

}  // namespace

std::optional<pid_t> processOfSocket(std::uint64_t inode, uid_t user, std::span<const pid_t> first) {
  const std::string link = "socket:[" + std::to_string(inode) + "]";
  for (pid_t pid : first) {
    if (holds(pid, link)) return pid;
  }
  DIR* processes = ::opendir("/proc");
  if (!processes) return std::nullopt;
  std::optional<pid_t> found;
  while (const dirent* entry = ::readdir(processes)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (std::find(first.begin(), first.end(), static_cast<pid_t>(pid)) != first.end()) continue;
    struct stat owner {};
    if (::fstatat(::dirfd(processes), entry->d_name, &owner, 0) != 0 || owner.st_uid != user) continue;
    if (holds(static_cast<pid_t>(pid), link)) {
      found = static_cast<pid_t>(pid);
      break;
    }
  }
  ::closedir(processes);
  return found;
}

}  // namespace tamsel::platform
