#pragma once
// Test support: starts helper programs and collects what they print.
#include <chrono>
#include <expected>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tamsel::platform::testing {

// A started program, owned: one that is still running when its owner goes (a failed assertion
// left the test early) is killed (its group too) and reaped, and its pipes closed, so that no test
// leaves a process or a descriptor behind. finishProgram and stopProgram take it over.
struct RunningProgram {
  pid_t pid = -1;
  int output = -1;  // read end of the program's standard output
  int input = -1;   // write end of its standard input, when asked for
  bool group = false;  // leads a process group of its own, which stopProgram ends whole

  RunningProgram() = default;
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  RunningProgram(RunningProgram&& other) noexcept { *this = std::move(other); }
  RunningProgram& operator=(RunningProgram&& other) noexcept {
    if (this != &other) {
      release();
      pid = std::exchange(other.pid, -1);
      output = std::exchange(other.output, -1);
      input = std::exchange(other.input, -1);
      group = std::exchange(other.group, false);
    }
    return *this;
  }
  ~RunningProgram() { release(); }

 private:
  void release() {
    if (input >= 0) close(std::exchange(input, -1));
    if (output >= 0) close(std::exchange(output, -1));
    if (pid > 0) {
      kill(group ? -pid : pid, SIGKILL);
      waitpid(std::exchange(pid, -1), nullptr, 0);
    }
  }
};

// `argv` run so that it dies with this process (util-linux's setpriv and its parent-death signal),
// should the test end without its destructors (a sanitizer's halt, a crash, ctest's time-out): a
// daemon left behind would hold ctest's output pipe open, and ctest would wait for it. The signal
// comes when the thread that started the program ends, so start tied programs from the test's own.
// `signal` is "TERM" for a program that must take down what it started itself (at-spi-bus-launcher
// ends its bus on SIGTERM, and leaves it running when killed).
inline std::vector<std::string> tiedToThisProcess(std::vector<std::string> argv, const char* signal = "KILL") {
  static const bool available = ::access("/usr/bin/setpriv", X_OK) == 0;
  if (available) argv.insert(argv.begin(), {"/usr/bin/setpriv", "--pdeathsig", signal, "--"});
  return argv;
}

// Starts `argv` with the current environment plus `extraEnvironment` ("NAME=value" entries, the first
// of a name winning over later ones and over the current environment's); with
// `withInput` the program reads its standard input from `input`. With `ownGroup` it leads a new process
// group, so that what it starts in turn (daemons, activated services) ends with it.
inline RunningProgram startProgram(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& extraEnvironment = {}, bool withInput = false,
                                   bool ownGroup = false) {
  // Each name once: programs differ in which of two entries they read (getenv takes the first, a bus
  // that builds its services' environment keeps the last).
  std::vector<std::string> environment;
  std::set<std::string, std::less<>> named;
  auto add = [&](std::string entry) {
    if (named.insert(entry.substr(0, entry.find('='))).second) environment.push_back(std::move(entry));
  };
  for (const auto& entry : extraEnvironment) add(entry);
  for (char** entry = environ; *entry != nullptr; ++entry) add(*entry);
  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
  };
  std::vector<std::string> arguments(argv);
  auto argvPointers = pointers(arguments);
  auto envPointers = pointers(environment);
  // Close-on-exec, so that programs started side by side never hold each other's pipes open.
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
  int inputEnds[2] = {-1, -1};
  if (withInput && pipe2(inputEnds, O_CLOEXEC) != 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  if (withInput) {
    posix_spawn_file_actions_adddup2(&actions, inputEnds[0], 0);
    posix_spawn_file_actions_addclose(&actions, inputEnds[1]);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  RunningProgram program;
  program.group = ownGroup;
  if (posix_spawnp(&program.pid, argvPointers[0], &actions, &attributes, argvPointers.data(), envPointers.data()) != 0) {
    program.pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  program.output = pipeEnds[0];
  if (withInput) {
    close(inputEnds[0]);
    program.input = inputEnds[1];
  }
  return program;
}

struct Finished {
  int status = -1;  // the wait status
  std::string output;
};

// Closes the program's input, reads its output to the end and reaps it; `program` is left empty.
inline Finished finishProgram(RunningProgram& program) {
  Finished finished;
  if (program.input >= 0) close(std::exchange(program.input, -1));
  char buffer[4096];
  ssize_t got;
  while (program.output >= 0 && (got = read(program.output, buffer, sizeof buffer)) > 0) {
    finished.output.append(buffer, static_cast<std::size_t>(got));
  }
  if (program.output >= 0) close(std::exchange(program.output, -1));
  if (program.pid > 0) waitpid(std::exchange(program.pid, -1), &finished.status, 0);
  return finished;
}
inline Finished finishProgram(RunningProgram&& program) { return finishProgram(program); }

// Reads one line of the program's output (without its line feed); empty at the end of the output.
inline std::string readLine(const RunningProgram& program) {
  std::string line;
  char byte;
  while (read(program.output, &byte, 1) == 1 && byte != '\n') line.push_back(byte);
  return line;
}

// Why readLineWithin has no line.
enum class NoLine { timedOut, ended };
// One line of `fd` (without its line feed) if one ends within `bound` (real time); a line the end of
// the output cuts off counts as none.
inline std::expected<std::string, NoLine> readLineWithin(int fd, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(NoLine::timedOut);
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;  // interrupted, or the bound's end
    char byte;
    const auto got = read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::unexpected(NoLine::ended);
    if (byte == '\n') return line;
    line.push_back(byte);
  }
}

// Ends a program that would otherwise run on, and reaps it.
inline int stopProgram(RunningProgram& program) {
  if (program.pid > 0) kill(program.group ? -program.pid : program.pid, SIGKILL);
  return finishProgram(program).status;
}
inline int stopProgram(RunningProgram&& program) { return stopProgram(program); }

inline Finished runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {}) {
  return finishProgram(startProgram(argv, extraEnvironment));
}

// Whether `name` can be run here (on the PATH), for tests that skip without a tool.
inline bool hasProgram(const std::string& name) {
  return runProgram({"sh", "-c", "command -v \"$0\"", name}).status == 0;
}

// ffmpeg with `arguments`, quiet but for errors, never reading standard input (outputs overwritten).
inline Finished runFFmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv);
}

}  // namespace tamsel::platform::testing
