#include "platform/os/detached_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tamsel::platform {

std::expected<void, std::string> startDetached(const std::filesystem::path& program, std::span<const std::string> arguments) {
  // Everything the children use is made before the fork: between fork and exec only calls that are
  // safe in a copy of a threaded process run.
  const std::string path = program.string();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int report[2];  // the program's exec failure, as its errno; closed on a successful exec
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected("start " + path + ": pipe: " + std::strerror(errno));
  sigset_t none;
  sigemptyset(&none);
  const pid_t between = ::fork();
  if (between < 0) {
    const int failed = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected("start " + path + ": fork: " + std::strerror(failed));
  }
  if (between == 0) {
    ::close(report[0]);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      for (int stream = 0; stream < 3; ++stream) ::dup2(null, stream);
      if (null > 2) ::close(null);
    }
    const pid_t started = ::fork();
    if (started == 0) {
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execv(argv[0], argv.data());
      const int failed = errno;
      (void)!::write(report[1], &failed, sizeof failed);
      ::_exit(127);
    }
    if (started < 0) {
      const int failed = errno;
      (void)!::write(report[1], &failed, sizeof failed);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  while (::waitpid(between, nullptr, 0) < 0 && errno == EINTR) {
  }
  int failed = 0;
  ssize_t got = 0;
  do got = ::read(report[0], &failed, sizeof failed);
  while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failed)) return std::unexpected("exec " + path + ": " + std::strerror(failed));
  return {};
}

}  // namespace tamsel::platform
