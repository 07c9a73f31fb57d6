#include "input-method/input_method_termination.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

#include "ime-model/route/input_method_shutdown.h"

namespace tamsel::input_method {

using ime_model::InputMethodShutdown;

InputMethodTermination::InputMethodTermination(Surroundings surroundings) : surroundings_(std::move(surroundings)) {}

void InputMethodTermination::install(platform::input_method_kit::IMKServer* server) {
  server_ = server;
  surroundings_.log("SHUTDOWN handlers installed pid=" + std::to_string(::getpid()) + " (SIGTERM, SIGINT, SIGHUP, quit)");
}

std::string InputMethodTermination::name(int signal) {
  switch (signal) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(signal);
  }
}

std::int64_t InputMethodTermination::elapsedMs() const {
  if (!started_) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(surroundings_.clock.now() - *started_).count();
}

void InputMethodTermination::begin(const std::string& reason, std::function<void()> completion) {
  if (finished_) {
    if (completion) completion();
    return;
  }
  completions_.push_back(std::move(completion));
  if (started_) {
    surroundings_.log("SHUTDOWN " + reason + " while already leaving");
    return;
  }
  started_ = surroundings_.clock.now();
  auto& bridge = surroundings_.bridge;
  surroundings_.log("SHUTDOWN begin reason=" + reason + " pid=" + std::to_string(::getpid()) +
                    " route=" + std::string(routeStateName(bridge.state())) +
                    " controllers=" + bridge.activeControllerSummary());
  auto deadline = *started_ + std::chrono::milliseconds(InputMethodShutdown::hardDeadlineMs);
  auto log = surroundings_.log;
  auto hardExit = surroundings_.hardExit;
  surroundings_.clock.wakeAt(deadline, [log, hardExit] {
    log("SHUTDOWN hard deadline " + std::to_string(InputMethodShutdown::hardDeadlineMs) + " ms reached; exiting");
    hardExit();
  });
  bool told = surroundings_.client &&
              surroundings_.client->imeGoingAway(reason, InputMethodShutdown::routeGraceMs, goingAwayFlushTimeout);
  surroundings_.log(std::string("SHUTDOWN told Tamsel=") + (told ? "true" : "false"));
  surroundings_.main([this] { drive(); });
}

void InputMethodTermination::drive() {
  if (!started_ || finished_) return;
  auto elapsed = elapsedMs();
  auto route = *InputMethodShutdown::route(routeStateName(surroundings_.bridge.state()));
  auto step = InputMethodShutdown::next(route, static_cast<std::uint64_t>(elapsed));
  if (const auto* retire = step.as<InputMethodShutdown::Step::retire>()) {
    surroundings_.log("SHUTDOWN retire after " + std::to_string(elapsed) + " ms route=" +
                      std::string(InputMethodShutdown::rawValue(route)) +
                      " commitShownText=" + (retire->commitShownText ? "true" : "false"));
    surroundings_.bridge.retireForShutdown(retire->commitShownText);
    finish();
    return;
  }
  auto main = surroundings_.main;
  surroundings_.clock.wakeAt(surroundings_.clock.now() + routePollInterval, [this, main] { main([this] { drive(); }); });
}

void InputMethodTermination::finish() {
  if (server_) {
    bool answer = server_->paletteWillTerminate();
    surroundings_.log(std::string("SHUTDOWN paletteWillTerminate → ") + (answer ? "true" : "false"));
  } else {
    surroundings_.log("SHUTDOWN no IMKServer to notify");
  }
  if (surroundings_.client) surroundings_.client->stop();
  finished_ = true;
  surroundings_.log("SHUTDOWN done in " + std::to_string(elapsedMs()) + " ms; exiting");
  auto completions = std::move(completions_);
  completions_.clear();
  for (auto& completion : completions) {
    if (completion) completion();
  }
}

namespace {
sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
  return set;
}
}  // namespace

bool blockTerminationSignals() {
  auto set = terminationSignals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

namespace {
// The write end of the pipe that strayHandler fills; -1 until the watch starts.
std::atomic<int> strayPipe{-1};

void strayHandler(int signal) {
  int fd = strayPipe.load();
  auto byte = static_cast<unsigned char>(signal);
  if (fd >= 0) (void)!::write(fd, &byte, 1);
}
}  // namespace

bool watchTerminationSignals(std::function<void(std::function<void()>)> main, std::function<void(int)> onSignal) {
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
  action.sa_handler = strayHandler;
  action.sa_flags = SA_RESTART;
  sigfillset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  std::thread([fd, stray = stray[0], main = std::move(main), onSignal = std::move(onSignal)] {
    auto post = [&](int signal) { main([onSignal, signal] { onSignal(signal); }); };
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
        if (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) post(static_cast<int>(info.ssi_signo));
      }
      if (ready[1].revents & POLLIN) {
        unsigned char byte = 0;
        if (::read(stray, &byte, 1) == 1) post(byte);
      }
      if ((ready[0].revents | ready[1].revents) & (POLLERR | POLLHUP | POLLNVAL)) return;
    }
  }).detach();
  return true;
}

}  // namespace tamsel::input_method
