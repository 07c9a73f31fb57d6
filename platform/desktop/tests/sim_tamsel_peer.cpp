// A stand-in for Tamsel on the simulated desktop: a session tap that swallows one key code (the
// first argument) unless the key carries a user-data tag, and, for each line "return <hex tag>"
// on standard input, posts the tagged Return pair. Prints "ready pid=<pid>", each tap event as
// "tap <type> <key code> userData=<hex>", and "posted" once a posted pair has run the key path.
#include <iostream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/async/main_queue.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/tests/peer_output.h"

using namespace tamsel::platform;
using desktop::testing::say;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int swallowed = std::stoi(argv[1]);
  MainQueue main;
  session::NotificationCenter center;
  auto desk = desktop::connectSimulatedDesktop({"org.tamsel.Tamsel", "Tamsel"}, [&main](std::function<void()> work) {
    main.async(std::move(work));
  }, center, Clock::monotonic());
  if (!desk) {
    say("error " + desk.error().description());
    return 1;
  }
  auto tap = desk->eventTaps->createTap(event_tap::keyDownMask | event_tap::flagsChangedMask, [&](const event_tap::KeyEvent& e) {
    std::ostringstream line;
    line << "tap " << sim::name(e.type) << " " << e.keyCode << " userData=" << std::hex << e.sourceUserData;
    say(line.str());
    return e.keyCode == swallowed && e.sourceUserData == 0;
  });
  if (!tap) {
    say("error no tap");
    return 1;
  }
  say("ready pid=" + std::to_string(desk->pid));
  // Commands come on their own thread, so that the main thread stays free to answer the tap.
  std::thread commands([&] {
    std::string verb;
    std::string tag;
    while (std::cin >> verb >> tag) {
      if (verb != "return") continue;
      for (const auto& event : event_tap::returnKeyEvents(static_cast<std::int64_t>(std::stoull(tag, nullptr, 16)))) {
        desk->eventTaps->post(event);
      }
      desk->client->request("sync");
      say("posted");
    }
    main.async([&main] { main.stop(); });
  });
  main.run();
  commands.join();
  return 0;
}
