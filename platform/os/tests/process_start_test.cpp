// A process's start read from /proc, checked against procps (`ps -o etimes`, the seconds since the
// start) and the uptime; a process that exited runs no more, reaped or not, and a reused pid is
// told apart by its start.
#include "platform/os/process_start.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace tamsel::platform {
namespace {

// The uptime read before ps starts and after it ends: ps reads its own between the two, so its
// whole seconds since this process's start lie in that window, however long ps took to run (a
// second's slack each side for its truncation and the clock tick of the start).
double uptimeNow() {
  double uptime = -1;
  std::ifstream("/proc/uptime") >> uptime;
  return uptime;
}

// The first word `command` prints, empty when it prints none.
std::string firstWordOf(const std::string& command) {
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return "";
  char word[64] = {};
  const bool read = std::fscanf(out, "%63s", word) == 1;
  ::pclose(out);
  return read ? word : "";
}

TEST(ProcessStart, AgreesWithProcpsAndTellsAnExitedProcess) {
  const auto start = processStart(::getpid());
  ASSERT_TRUE(start);
  const double before = uptimeNow();
  ASSERT_GE(before, 0);
  const std::string etimes = firstWordOf("ps -o etimes= -p " + std::to_string(::getpid()));
  ASSERT_FALSE(etimes.empty());
  const long elapsed = std::stol(etimes);
  const double after = uptimeNow();
  const double startedAt = static_cast<double>(*start) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  EXPECT_GE(static_cast<double>(elapsed), before - startedAt - 1)
      << "ps's seconds since the start, against the uptime read before ps ran";
  EXPECT_LE(static_cast<double>(elapsed), after - startedAt + 1)
      << "ps's seconds since the start, against the uptime read after ps ended";

  EXPECT_TRUE(processRuns(::getpid(), *start));
  EXPECT_FALSE(processRuns(::getpid(), *start + 1)) << "another start: a later process given the pid";
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // Exited, not yet reaped: waitid returns once the child is a zombie, its entry still in /proc.
  siginfo_t exited{};
  int waited = 0;
  do waited = ::waitid(P_PID, child, &exited, WEXITED | WNOWAIT);
  while (waited != 0 && errno == EINTR);
  ASSERT_EQ(waited, 0) << std::strerror(errno);
  ASSERT_EQ(exited.si_pid, child);
  ASSERT_EQ(exited.si_code, CLD_EXITED);
  const auto childStart = processStart(child);
  ASSERT_TRUE(childStart);
  EXPECT_FALSE(processRuns(child, *childStart)) << "an exited child not yet reaped";
  // The state letter first; flags may follow it (N under nice, s for a session leader).
  EXPECT_TRUE(firstWordOf("ps -o stat= -p " + std::to_string(child)).starts_with("Z")) << "procps's view of the unreaped child";
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(processStart(child), std::nullopt);
  EXPECT_FALSE(processRuns(child, *childStart)) << "a reaped child";
  EXPECT_EQ(processStart(0), std::nullopt);
  EXPECT_EQ(processStart(-1), std::nullopt);
}

}  // namespace
}  // namespace tamsel::platform
