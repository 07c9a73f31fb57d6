// The other end of the keyboard-link tests, in a process of its own, driven line by line on its
// standard input and printing what happens, one line each ("log ...", "transcript ...", ...).
// Every command is answered with "ok <command>" once done.
//   keyboard PATH STALE   a KeyboardLinkClient (instance 1; statuses stale after STALE seconds):
//                         command NAME | settings PREFER THEME [FULL] | route | start | stop
//   server PATH           a KeyboardLinkServer whose host takes every command:
//                         start REASON | stop | route SEQ | update FROZEN TEXT | finish TEXT |
//                         status STATE ARMED SESSION | settings PREFER THEME [FULL]
// Both end on "quit" or at the end of their input.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "common/tamsel_log.h"
#include "platform/async/serial_queue.h"
#include "protocol/links/keyboard_link_client.h"
#include "protocol/links/keyboard_link_server.h"

using namespace tamsel::protocol;

namespace {

std::mutex outputLock;

void say(const std::string& line) {
  std::lock_guard guard(outputLock);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

using tamsel::common::flag;

std::string routeText(const std::optional<KeyboardRoute>& route) {
  if (!route) return "none";
  return std::to_string(route->seq) + " " + route->id.uuidString() + " " + (route->live ? "live" : "ended") + " " +
         route->text;
}

std::string settingsText(const KeyboardSettings& settings) {
  return flag(settings.preferMac) + " " + settings.theme + " " +
         (settings.fullAccess ? flag(*settings.fullAccess) : std::string("-"));
}

// "PREFER THEME [FULL]" as the commands give them.
KeyboardSettings readSettings(std::istringstream& words) {
  std::string prefer, theme, full;
  words >> prefer >> theme >> full;
  return {prefer == "true", theme, full.empty() ? std::nullopt : std::optional<bool>(full == "true")};
}

// The rest of a command line after one space.
std::string rest(std::istringstream& words) {
  std::string text;
  std::getline(words >> std::ws, text);
  return text;
}

// Counts the client's "stopped" lines, so that the program ends only after the connect threads.
struct Stops {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
};

int runKeyboard(const std::string& path, double staleAfter) {
  tamsel::platform::SerialQueue queue("keyboard-peer");
  auto stops = std::make_shared<Stops>();
  auto client = KeyboardLinkClient::make(
      1, path, "1.0 (1) keyboard", staleAfter, 0.05,
      [stops](const std::string& line) {
        say("log " + line);
        if (!line.ends_with(" stopped")) return;
        std::lock_guard guard(stops->lock);
        ++stops->count;
        stops->changed.notify_all();
      },
      queue, tamsel::platform::Clock::monotonic(), KeyboardLinkEnvironment{});
  int threads = 1;  // connect threads started: one per start while stopped
  bool running = true;
  std::weak_ptr<KeyboardLinkClient> weak = client;
  client->setOnTranscript([weak] {
    if (auto self = weak.lock()) say("transcript " + routeText(self->route()));
  });
  client->setOnStatus([weak] {
    if (auto self = weak.lock()) {
      auto status = self->status();
      say("status " + (status ? std::string(name(status->state)) : std::string("none")) + " " +
          (self->dictateAction() == KeyboardDictateAction::signal ? "signal" : "openTamsel"));
    }
  });
  client->setOnSettings([](const KeyboardSettings& settings) { say("settings " + settingsText(settings)); });
  client->start();
  for (std::string line; std::getline(std::cin, line) && line != "quit";) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "command") {
      std::string command;
      words >> command;
      auto parsed = parse<KeyboardCommand>(command);
      say("sent " + command + " " + flag(parsed && client->send(*parsed)));
    } else if (verb == "settings") {
      client->send(readSettings(words));
    } else if (verb == "route") {
      say("route " + routeText(client->route()));
    } else if (verb == "start") {
      threads += running ? 0 : 1;
      running = true;
      client->start();
    } else if (verb == "stop") {
      running = false;
      client->stop();
    }
    say("ok " + line);
  }
  client->stop();
  std::unique_lock guard(stops->lock);
  stops->changed.wait_for(guard, std::chrono::seconds(10), [&] { return stops->count == threads; });
  return 0;
}

int runServer(const std::string& path) {
  tamsel::platform::SerialQueue queue("server-peer");
  auto server = KeyboardLinkServer::make([path] { return std::optional<std::string>(path); }, "1.0 (1) app",
                                         [](const std::string& line) { say("log " + line); }, queue,
                                         tamsel::platform::Clock::monotonic(), KeyboardLinkEnvironment{});
  server->setOnCommand([](KeyboardCommand command) {
    say("command " + std::string(name(command)));
    return true;
  });
  server->setOnSettings([](const KeyboardSettings& settings) { say("settings " + settingsText(settings)); });
  for (std::string line; std::getline(std::cin, line) && line != "quit";) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "start") {
      server->start(rest(words));
    } else if (verb == "stop") {
      server->stop();

    } else if (verb == "route") {
      std::int64_t seq = 0;
      words >> seq;
      server->startRoute(seq);
    } else if (verb == "update") {
      std::int64_t frozen = 0;
      words >> frozen;
      server->update(rest(words), frozen);
    } else if (verb == "finish") {
      server->finish(rest(words));
    } else if (verb == "status") {
      std::string state, armed, session;
      words >> state >> armed >> session;
      KeyboardStatus status;
      status.state = parse<KeyboardDictationState>(state).value_or(KeyboardDictationState::failed);
      status.armed = armed == "true";
      status.session = session == "true";
      server->publish(status);
    } else if (verb == "settings") {
      server->publish(readSettings(words));
    }
    say("ok " + line);
  }
  server->stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "keyboard" && argc == 4) return runKeyboard(argv[2], std::stod(argv[3]));
  if (mode == "server" && argc == 3) return runServer(argv[2]);
  std::fprintf(stderr, "usage: tamsel_keyboard_peer keyboard PATH STALE | server PATH\n");
  return 2;
}
