// The selection sub-command and running it in a fresh process of this program.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <ostream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/bridge/installation/input_method_control.h"
#include "platform/base/utf8.h"
#include "platform/os/process_exit.h"
#include "platform/os/unique_fd.h"

extern char** environ;

namespace tamsel::app::bridge::installation {

namespace {

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

// What a child writes, read to its end on a thread of its own.
struct Output {
  std::mutex lock;
  std::string bytes;
};

}  // namespace

std::optional<std::int32_t> runSelectCommandIfRequested(std::span<const std::string> arguments,
                                                        platform::input_sources::InputSources& sources,
                                                        std::string_view bundleID, std::ostream& out) {
  if (arguments.size() < 2 || arguments[1] != InputMethodControl::selectCommand) return std::nullopt;
  const auto listed = sources.list(bundleID, true);
  auto capable = std::find_if(listed.begin(), listed.end(), [](const InputSource& s) { return s.selectCapable; });
  if (capable == listed.end()) {
    out << "no select-capable source (" << listed.size() << " found)\n" << std::flush;
    return 3;
  }
  const std::int32_t status = sources.select(capable->sourceID);
  out << "enabled=" << (capable->enabled ? "true" : "false") << " SetGlobalEngine=" << status << "\n"
      << std::flush;
  return status != 0 ? 1 : 0;
}

std::pair<std::int32_t, std::string> InputMethodControl::selectInFreshProcess() {
  const std::string path = environment_.executable.string();
  if (path.empty()) return {-1, "no executable path"};
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {-1, std::strerror(errno)};
  platform::UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
  std::string program = path;
  std::string argument(selectCommand);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, std::strerror(spawned)};
  { platform::UniqueFd closed(writeEnd.release()); }

  // The child is not reaped until it is waited for, so its number stays its own for the pidfd.
  platform::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  auto output = std::make_shared<Output>();
  std::thread reader([output, fd = readEnd.release()] {
    platform::UniqueFd pipe(fd);
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe.get(), buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      std::lock_guard guard(output->lock);
      output->bytes.append(buffer, static_cast<std::size_t>(got));
    }
  });
  platform::Clock& clock = *environment_.clock;
  const int pidfds[] = {pidfd.get()};
  if (!platform::waitForProcessesToEnd(pidfds, clock, clock.now() + freshSelectionTimeout)) {
    ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGTERM, nullptr, 0);
    // Reaped, and its output drained, whenever it ends.
    std::thread([pid] {
      int ignored = 0;
      ::waitpid(pid, &ignored, 0);
    }).detach();
    reader.detach();
    return {-2, "timed out"};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  reader.join();
  const std::int32_t exit = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  std::lock_guard guard(output->lock);
  return {exit, trimmed(platform::repairedUTF8(output->bytes))};
}

}  // namespace tamsel::app::bridge::installation
