#include "app/app/relaunch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace tamsel::app {
namespace {

// Runs /bin/sh -c `script` with `arguments` as $0, $1, … in a session of its own, with no signal
// blocked (the new instance must not inherit its parent's mask); 0 or posix_spawn's error number.
// With `spawned`, the shell's pid is written there.
int spawnShell(const std::string& script, const std::vector<std::string>& arguments, pid_t* spawned = nullptr) {
  const std::string shell = "/bin/sh";
  std::vector<char*> argv = {const_cast<char*>(shell.c_str()), const_cast<char*>("-c"), const_cast<char*>(script.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, shell.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failed == 0 && spawned) *spawned = pid;
  return failed;
}

// Read while the program loads, before any rebuild can have touched the file.
const std::optional<std::filesystem::path> programPathAtStart = programPathOnDisk();

}  // namespace

const std::optional<std::filesystem::path>& startedProgramPath() { return programPathAtStart; }

std::optional<std::filesystem::path> programPathOnDisk() {
  std::error_code error;
  std::string target = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error || target.empty()) return std::nullopt;
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted)) target.erase(target.size() - deleted.size());
  return std::filesystem::path(target);
}

std::expected<void, std::string> startPlayerMode(const std::filesystem::path& program) {
  pid_t shell = 0;
  const int failed = spawnShell("\"$0\" player </dev/null >/dev/null 2>&1 &", {program.string()}, &shell);
  if (failed != 0) return std::unexpected(std::string(std::strerror(failed)));
  // The shell ends as soon as the player is started; reaping it leaves no zombie behind.
  while (::waitpid(shell, nullptr, 0) < 0 && errno == EINTR) {
  }
  return {};
}

std::expected<void, std::string> startRelaunchAfterExit(pid_t pid, const std::filesystem::path& program) {
  const int failed = spawnShell("while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\"",
                                {"tamsel-relaunch", std::to_string(pid), program.string()});
  if (failed != 0) return std::unexpected(std::string(std::strerror(failed)));
  return {};
}

void ScheduledAppRelaunch::restart() {
  const auto program = s_.program();
  if (!program) {
    s_.log("RESTART: could not schedule the relaunch: the program's path cannot be read");
    return;
  }
  if (auto started = s_.schedule(::getpid(), *program); !started) {
    s_.log("RESTART: could not schedule the relaunch: " + started.error());
    return;
  }
  s_.log("RESTART: quitting; reopening " + program->string());
  s_.quit();
}

}  // namespace tamsel::app
