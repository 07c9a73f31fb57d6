#include "platform/os/termination_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace tamsel::platform {

std::string terminationSignalName(int signal) {
  switch (signal) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(signal);
  }
}

namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
  return set;
}

// The write end of the pipe that strayHandler fills; -1 until the watch starts.
std::atomic<int> strayPipe{-1};

// One record per signal, written whole (far below PIPE_BUF, so never interleaved).
struct StrayRecord {
  int number;
  pid_t sender;
};

void strayHandler(int signal, siginfo_t* info, void*) {
  const int fd = strayPipe.load();
  const StrayRecord record{signal, info != nullptr ? info->si_pid : 0};
  if (fd >= 0) (void)!::write(fd, &record, sizeof record);
}

}  // namespace

bool blockTerminationSignals() {
  auto set = terminationSignals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool watchTerminationSignals(std::function<void(std::function<void()>)> main,
                             std::function<void(TerminationSignal)> onSignal) {
  auto set = terminationSignals();
  int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) return false;
  // Threads that libraries start before main (OpenBLAS's pool) leave the signals unblocked, and the
  // kernel may pick one of them: a handler there passes the signal on instead of the default action
  // ending the process.
  int stray[2];
  if (::pipe2(stray, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  strayPipe = stray[1];
  struct sigaction action {};
  action.sa_sigaction = strayHandler;
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  sigfillset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  std::thread([fd, stray = stray[0], main = std::move(main), onSignal = std::move(onSignal)] {
    auto post = [&](TerminationSignal signal) { main([onSignal, signal] { onSignal(signal); }); };
    for (;;) {
      pollfd ready[2] = {{fd, POLLIN, 0}, {stray, POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Both descriptors wake for the same signal: the signalfd when it is queued, the pipe once a thread
      // with the signal unblocked has taken it into strayHandler. Whichever took it, the other finds
      // nothing, so neither read may block and each is looked at on every wake-up.
      if (ready[0].revents & POLLIN) {
        signalfd_siginfo info{};
        if (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          post({static_cast<int>(info.ssi_signo), static_cast<pid_t>(info.ssi_pid)});
        }
      }
      if (ready[1].revents & POLLIN) {
        StrayRecord record{};
        if (::read(stray, &record, sizeof record) == static_cast<ssize_t>(sizeof record)) {
          post({record.number, record.sender});
        }
      }
      if ((ready[0].revents | ready[1].revents) & (POLLERR | POLLHUP | POLLNVAL)) return;
    }
  }).detach();
  return true;
}

}  // namespace tamsel::platform
