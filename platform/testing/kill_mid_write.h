#pragma once
// Test support: a writer killed with SIGKILL somewhere in the middle of rewriting a file, for the
// tests that a crash leaves the old or the new contents, never a part.
#include <csignal>
#include <functional>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

namespace tamsel::platform::testing {

// Forks a child that calls write(1), write(2), … (each call should rewrite the same file whole) and
// reports each completed call on a pipe. Waits for 0 to `most` reports, chosen at random, then kills
// the child, which is by then anywhere in a later call. Answers how many calls were reported: the
// file holds what one of them or a later call wrote. Call from a test without other threads.
inline int killMidWrite(const std::function<bool(int)>& write, std::mt19937& random, int most = 3) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(ends[0]);
    for (int round = 1;; ++round) {
      if (!write(round) || ::write(ends[1], "+", 1) != 1) ::_exit(1);
    }
  }
  ::close(ends[1]);
  const int wanted = std::uniform_int_distribution<int>(0, most)(random);
  int reported = 0;
  char byte;
  while (reported < wanted && ::read(ends[0], &byte, 1) == 1) ++reported;
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ends[0]);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? reported : -1;
}

}  // namespace tamsel::platform::testing
