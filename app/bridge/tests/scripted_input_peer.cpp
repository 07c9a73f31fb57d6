// A scripted input method for the socket-server tests, in a process of its own. It connects to the
// socket, says hello, prints what happens on standard output (one line each) and does what its
// standard input says.
//   scripted_input_peer PATH [--reply BOUND] [MIN MAX | prejson]
//     MIN MAX: the hello's protocol versions (default 1 to 3); prejson: bare JSON as the first
//     message (a pre-protocol build); --reply: answers setPhase from the start (as "reply-phases")
// Output: "welcome", "end <reason>", "input <message JSON>", "closed", "sigterm" (the process stays).
// Input:  "send <InputToTamsel JSON>"   sends it
//         "reply-phases <bound>"        from now on answers each setPhase with phaseReply(reqId, bound)
//         "hold-phases"                 from now on answers no setPhase (the test replies itself)
//         (both print "ok" once in force)
//         "close"                       closes the connection (the process stays until its input ends)
//         "reconnect [MIN MAX | prejson]"  connects again from the same process
#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/os/unix_socket.h"
#include "protocol/links/input_link_client_connection.h"
#include "protocol/wire/json_coding.h"

using namespace tamsel::protocol;

namespace {

std::mutex outputLock;

void say(const std::string& line) {
  std::lock_guard guard(outputLock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Says so and stays: the tests count the signals a process gets.
void onTerminate(int) {
  const char line[] = "sigterm\n";
  (void)!::write(1, line, sizeof line - 1);
}

std::mutex phaseLock;
std::optional<std::string> phaseAnswer;  // under phaseLock; none: hold

// The current connection (none in the pre-protocol form), replaced by each "reconnect".
std::mutex linkLock;
std::shared_ptr<InputLinkClientConnection> currentConnection;  // under linkLock

std::shared_ptr<InputLinkClientConnection> currentLink() {
  std::lock_guard guard(linkLock);
  return currentConnection;
}

// Connects once more: a hello with versions `minimum` to `maximum`, or bare JSON (`preJSON`).
bool openLink(const std::string& path, bool preJSON, std::uint16_t minimum, std::uint16_t maximum) {
  auto fd = tamsel::platform::tamselSocketConnection(path);
  if (!fd) {
    say("error " + fd.error().description());
    return false;
  }
  if (preJSON) {
    const int descriptor = *fd;
    std::thread([descriptor] {
      const unsigned char bare[] = {0, 0, 0, 2, '{', '}'};
      (void)!::write(descriptor, bare, sizeof bare);
      char buffer[256];
      while (::read(descriptor, buffer, sizeof buffer) > 0) {
      }
      ::close(descriptor);
      say("closed");
    }).detach();
    return true;
  }
  Hello hello{{minimum}, {maximum}, ClientKind::inputMethod, "Tamsel Input", "0.1.0 (1) scripted"};
  auto made = InputLinkClientConnection::make(
      *fd, hello, 30.0, [](const std::string&) {}, [](InputLinkClientConnection&, const Welcome&) { say("welcome"); },
      [](InputLinkClientConnection&, const InputLinkClientConnection::End& end) {
        std::string reason = std::holds_alternative<InputLinkClientConnection::Refused>(end)    ? "refused"
                             : std::holds_alternative<InputLinkClientConnection::NoWelcome>(end) ? "noWelcome"
                                                                                                 : "other";
        say("end " + reason);
      },
      [](InputLinkClientConnection& connection, const TamselToInput& message) {
        say("input " + message.description());
        const auto* phase = message.value.as<TamselToInput::SetPhase>();
        if (!phase) return;
        std::lock_guard guard(phaseLock);
        if (phaseAnswer) {
          connection.send({InputToTamsel::PhaseReply{phase->reqId, *phaseAnswer, TamselIMEClientSelection{3, 0, 10}}});
        }
      },
      [](InputLinkClientConnection&) { say("closed"); }, tamsel::platform::Clock::monotonic());
  std::lock_guard guard(linkLock);
  currentConnection = made;
  return true;
}

// "prejson", or "MIN MAX" (empty: 1 to 3).
bool openLinkAs(const std::string& path, const std::string& form) {
  if (form == "prejson") return openLink(path, true, 0, 0);
  unsigned minimum = 1, maximum = 3;
  if (!form.empty() && std::sscanf(form.c_str(), "%u %u", &minimum, &maximum) != 2) return false;
  return openLink(path, false, static_cast<std::uint16_t>(minimum), static_cast<std::uint16_t>(maximum));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() >= 3 && arguments[1] == "--reply") {
    phaseAnswer = arguments[2];
    arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
  }
  if (arguments.empty() || arguments.size() > 3) {
    std::fprintf(stderr, "usage: scripted_input_peer PATH [--reply BOUND] [MIN MAX | prejson]\n");
    return 2;
  }
  // Without SA_RESTART: the signal ends the command loop's read with EINTR, which the loop reads
  // past. (ThreadSanitizer runs a handler only once the interrupted call returns, so a restarted
  // read would hold the "sigterm" line back until the next command.)
  struct sigaction terminate {};
  terminate.sa_handler = onTerminate;
  sigemptyset(&terminate.sa_mask);
  ::sigaction(SIGTERM, &terminate, nullptr);
  const std::string path = arguments[0];
  const std::string form = arguments.size() == 2   ? arguments[1]
                           : arguments.size() == 3 ? arguments[1] + " " + arguments[2]
                                                   : "";
  if (!openLinkAs(path, form)) return 3;

  for (std::string line, before;;) {
    errno = 0;
    if (!std::getline(std::cin, line)) {
      if (errno != EINTR) break;
      before += line;  // what the interrupted read had of the line
      std::cin.clear();
      continue;
    }
    line = std::exchange(before, {}) + line;
    if (line.starts_with("send ")) {
      auto message = decodeText<InputToTamsel>(line.substr(5));
      auto connection = currentLink();
      if (!message || !connection) {
        say("error cannot send");
        continue;
      }
      connection->send(*message);
    } else if (line.starts_with("reply-phases ")) {
      {
        std::lock_guard guard(phaseLock);
        phaseAnswer = line.substr(13);
      }
      say("ok");
    } else if (line == "hold-phases") {
      {
        std::lock_guard guard(phaseLock);
        phaseAnswer.reset();
      }
      say("ok");
    } else if (line == "close") {
      if (auto connection = currentLink()) connection->close();
    } else if (line == "reconnect" || line.starts_with("reconnect ")) {
      openLinkAs(path, line.size() > 10 ? line.substr(10) : "");
    }
  }
  if (auto connection = currentLink()) connection->close();
  // Without the static teardown: a closed connection's reader thread, or a bare-JSON one, may still
  // be in a handler that reads phaseAnswer or writes a line (ThreadSanitizer: phaseAnswer destroyed
  // at exit under a setPhase handler). Every line has been flushed as it was said.
  std::_Exit(0);
}
