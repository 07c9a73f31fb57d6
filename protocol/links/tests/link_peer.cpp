// The other end of the input-link tests and benchmark, in a process of its own. It prints what
// happens, one line each ("welcome ...", "end ...", "input <json>", "admission ...", "log ...").
//   client PATH MIN MAX KIND   an input method: hello, then every sample message once welcomed
//   echo PATH                  an input method that answers each setPhase with its phaseReply
//   server PATH MODE           an application: MODE "welcome" (every sample message after the
//                              welcome), "silent" (never answers) or "prejson" (frames bare JSON)
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <unistd.h>

#include "platform/os/unix_socket.h"
#include "protocol/envelope/wire.h"
#include "protocol/links/input_link_client_connection.h"
#include "protocol/links/input_link_server_connection.h"
#include "protocol/links/tests/link_samples.h"

using namespace tamsel::protocol;
using tamsel::platform::tamselSocketConnection;
using tamsel::platform::tamselSocketListener;

namespace {

std::mutex outputLock;

void say(const std::string& line) {
  std::lock_guard guard(outputLock);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string endText(const InputLinkClientConnection::End& end) {
  return std::visit(
      [](const auto& reason) -> std::string {
        using Reason = std::decay_t<decltype(reason)>;
        if constexpr (std::is_same_v<Reason, InputLinkClientConnection::Refused>) {
          return "refused " + std::string(name(reason.refusal.reason)) + " " + reason.refusal.message;
        } else if constexpr (std::is_same_v<Reason, InputLinkClientConnection::BadWelcome>) {
          return "badWelcome " + reason.reason;
        } else if constexpr (std::is_same_v<Reason, InputLinkClientConnection::PreProtocolPeer>) {
          return "preProtocolPeer";
        } else {
          return "noWelcome";
        }
      },
      end);
}

int runClient(const char* path, ClientKind kind, std::uint16_t minimum, std::uint16_t maximum, bool echo) {
  auto fd = tamselSocketConnection(path);
  if (!fd) {
    say("error " + fd.error().description());
    return 3;
  }
  Hello hello{{minimum}, {maximum}, kind, "Tamsel Input", "1.0 (1) test"};
  auto connection = InputLinkClientConnection::make(
      *fd, hello, 30.0, [](const std::string& line) { say("log " + line); },
      [echo](InputLinkClientConnection& link, const Welcome& welcome) {
        std::string capabilities;
        for (Capability capability : welcome.capabilities) capabilities += " " + std::string(name(capability));
        say("welcome v" + std::to_string(welcome.version.rawValue) + " " + std::string(name(welcome.level)) +
            capabilities);
        if (echo) return;
        for (const auto& message : testing::sampleInputToTamsel()) link.send(message);
      },
      [](InputLinkClientConnection&, const InputLinkClientConnection::End& end) { say("end " + endText(end)); },
      [echo](InputLinkClientConnection& link, const TamselToInput& message) {
        if (echo) {
          if (const auto* phase = message.value.as<TamselToInput::SetPhase>()) {
            link.send({InputToTamsel::PhaseReply{phase->reqId, "bench", std::nullopt}});
          }
          return;
        }
        say("input " + message.description());
      },
      [](InputLinkClientConnection&) {
        say("closed");
        std::_Exit(0);
      },
      tamsel::platform::Clock::monotonic());
  pause();
  return 0;
}

int runServer(const char* path, const std::string& mode) {
  auto listener = tamselSocketListener(path, 4, [mode](int fd) {
    if (mode == "silent") {
      char buffer[4096];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      std::_Exit(0);
    }
    if (mode == "prejson") {
      const unsigned char bare[] = {0, 0, 0, 2, '{', '}'};
      (void)!::write(fd, bare, sizeof bare);
      char buffer[4096];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      std::_Exit(0);
    }
    InputLinkServerConnection::make(
        fd, "Tamsel", "1.0 (1) test", [](const std::string& line) { say("log " + line); }, nullptr,
        [](InputLinkServerConnection& link, const InputLinkServerConnection::Admission& admission) {
          if (std::holds_alternative<InputLinkServerConnection::Welcomed>(admission)) {
            say("admission welcomed");
            for (const auto& message : testing::sampleTamselToInput()) link.send(message);
          } else {
            say("admission other");
          }
        },
        [](InputLinkServerConnection&, const InputToTamsel& message) { say("input " + message.description()); },
        [](InputLinkServerConnection&) {
          say("closed");
          std::_Exit(0);
        },
        tamsel::platform::Clock::monotonic());
  });
  if (!listener) {
    say("error " + listener.error().description());
    return 3;
  }
  say("ready");
  pause();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "client" && argc == 6) {
    auto kind = parse<ClientKind>(argv[5]);
    if (!kind) return 2;
    return runClient(argv[2], *kind, static_cast<std::uint16_t>(std::stoi(argv[3])),
                     static_cast<std::uint16_t>(std::stoi(argv[4])), false);
  }
  if (mode == "echo" && argc == 3) return runClient(argv[2], ClientKind::inputMethod, 1, 3, true);
  if (mode == "server" && argc == 4) return runServer(argv[2], argv[3]);
  std::fprintf(stderr, "usage: tamsel_link_peer client PATH MIN MAX KIND | echo PATH | server PATH MODE\n");
  return 2;
}
