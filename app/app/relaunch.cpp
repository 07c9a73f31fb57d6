#include "app/app/relaunch.h"

#include <csignal>
#include <spawn.h>
#include <string>
#include <system_error>

extern char** environ;

namespace tamsel::app {

std::optional<std::filesystem::path> programPathOnDisk() {
  std::error_code error;
  std::string target = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error || target.empty()) return std::nullopt;
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted)) target.erase(target.size() - deleted.size());
  return std::filesystem::path(target);
}

bool startRelaunchShell(const std::filesystem::path& program) {
  const std::string shell = "/bin/sh";
  const std::string script = "sleep 1; exec \"$0\"";
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(shell.c_str()), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                  const_cast<char*>(path.c_str()), nullptr};
  // The new instance starts with the signals its parent blocked open again.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, shell.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  return failed == 0;
}

}  // namespace tamsel::app
