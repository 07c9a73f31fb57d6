#include "app/app/relaunch.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/detached_start.h"
#include "platform/os/installation_layout.h"

extern char** environ;

namespace tamsel::app {
namespace {

// Runs /bin/sh -c `script` with `arguments` as $0, $1, … in a session of its own, with no signal
// blocked (the new instance must not inherit its parent's mask); 0 or posix_spawn's error number.
int spawnShell(const std::string& script, const std::vector<std::string>& arguments) {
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
  return failed;
}

// Read while the program loads, before any rebuild can have touched the file.
const std::optional<std::filesystem::path> programPathAtStart = platform::programFile();

}  // namespace

const std::optional<std::filesystem::path>& startedProgramPath() { return programPathAtStart; }

std::expected<void, std::string> startPlayerMode(const std::filesystem::path& program) {
  const std::string arguments[] = {"player"};
  return platform::startDetached(program, arguments);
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
