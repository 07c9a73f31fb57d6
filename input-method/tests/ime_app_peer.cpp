// A stand-in for Tamsel's end of the input-method link: listens on the application's socket, welcomes
// every input method and prints "app ready", then "app welcomed", "app input <message JSON>" and
// "app closed" as the link goes. Each line "send <message JSON>" on its standard input goes to the
// newest connection ("app sent <case>", or "app error ..."). Ends when its standard input closes.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "common/socket_link.h"
#include "platform/os/unix_socket.h"
#include "platform/os/clock.h"
#include "protocol/links/input_link_server_connection.h"
#include "protocol/wire/json_coding.h"

#include <nlohmann/json.hpp>

using namespace tamsel;

namespace {
void say(const std::string& line) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}
}  // namespace

int main() {
  auto path = common::tamselSocketPath();
  if (!path) return say("app error no socket path"), 1;
  std::mutex lock;
  std::vector<std::shared_ptr<protocol::InputLinkServerConnection>> connections;
  std::condition_variable acceptEnded;
  bool accepting = true;  // under `lock`
  auto listener = platform::tamselSocketListener(*path, 4, [&](int fd) {
    auto connection = protocol::InputLinkServerConnection::make(
        fd, "Tamsel", "9.9 (9) abcdefabc",
        [](const std::string& line) { std::fprintf(stderr, "app log %s\n", line.c_str()); }, nullptr,
        [](protocol::InputLinkServerConnection&, const protocol::InputLinkServerConnection::Admission& admission) {
          if (std::holds_alternative<protocol::InputLinkServerConnection::Welcomed>(admission)) say("app welcomed");
        },
        [](protocol::InputLinkServerConnection&, const protocol::InputToTamsel& message) {
          say("app input " + message.description());
        },
        [](protocol::InputLinkServerConnection&) { say("app closed"); }, platform::Clock::monotonic());
    std::lock_guard guard(lock);
    connections.push_back(std::move(connection));
  }, [&](std::int32_t) {
    std::lock_guard guard(lock);
    accepting = false;
    acceptEnded.notify_all();
  });
  if (!listener) return say("app error " + listener.error().description()), 1;
  say("app ready");
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.starts_with("send ")) continue;
    auto json = nlohmann::json::parse(line.substr(5), nullptr, false);
    auto message = protocol::decode<protocol::TamselToInput>(json);
    if (!message) {
      say("app error " + message.error().description());
      continue;
    }
    std::shared_ptr<protocol::InputLinkServerConnection> newest;
    {
      std::lock_guard guard(lock);
      if (!connections.empty()) newest = connections.back();
    }
    if (newest && newest->send(*message)) {
      say("app sent " + std::string(message->name()));
    } else {
      say("app error not sent");
    }
  }
  // The accept thread runs the handlers above, which use this frame: it has to be done with them
  // before the frame goes.
  (*listener)->close();
  std::unique_lock guard(lock);
  acceptEnded.wait(guard, [&] { return !accepting; });
  return 0;
}
