// A process's start read from /proc, checked against procps (`ps -o etimes`, the seconds since the
// start) and the uptime; a process that exited runs no more, reaped or not, and a reused pid is
// told apart by its start.
#include "platform/os/process_start.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace tamsel::platform {
namespace {

TEST(ProcessStart, AgreesWithProcpsAndTellsAnExitedProcess) {
  const auto start = processStart(::getpid());
  ASSERT_TRUE(start);
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  const std::string command = "ps -o etimes= -p " + std::to_string(::getpid());
  FILE* ps = ::popen(command.c_str(), "r");
  ASSERT_NE(ps, nullptr);
  long elapsed = -1;
  ASSERT_EQ(std::fscanf(ps, "%ld", &elapsed), 1);
  ::pclose(ps);
  const double startedAt = static_cast<double>(*start) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  EXPECT_NEAR(uptime - startedAt, static_cast<double>(elapsed), 2.0);

  EXPECT_TRUE(processRuns(::getpid(), *start));
  EXPECT_FALSE(processRuns(::getpid(), *start + 1)) << "another start: a later process given the pid";
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitid(P_PID, child, nullptr, WEXITED | WNOWAIT), 0);  // exited, not yet reaped
  const auto childStart = processStart(child);
  ASSERT_TRUE(childStart);
  EXPECT_FALSE(processRuns(child, *childStart)) << "an exited child not yet reaped";
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(processStart(child), std::nullopt);
  EXPECT_FALSE(processRuns(child, *childStart)) << "a reaped child";
  EXPECT_EQ(processStart(0), std::nullopt);
  EXPECT_EQ(processStart(-1), std::nullopt);
}

}  // namespace
}  // namespace tamsel::platform
