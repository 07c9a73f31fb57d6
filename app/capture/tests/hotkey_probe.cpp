// A stand-in for the application on the simulated desktop: runs the keyboard tap with a handler
// that swallows the dictation key's press and Return, and prints "ready pid=<pid> running=<0|1>",
// each handler call (key 99 answers after 600 ms; "call down", "call up", "call enter", "call other <code>") and each log line
// ("log <level>: <line>", "text <line>"). Arguments: the keyboard lock file. Ends with its input.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/capture/hotkey_monitor.h"
#include "platform/accessibility/accessibility_sim.h"
#include "platform/async/main_queue.h"
#include "platform/event_tap/event_tap_sim.h"
#include "platform/sim/sim_desk_client.h"
#include "platform/sim/sim_desk_paths.h"

using namespace tamsel;
using namespace tamsel::app::capture;

namespace {

std::mutex outputLock;
void say(const std::string& line) {
  std::lock_guard guard(outputLock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class SwallowingHandler final : public HotkeyHandling {
 public:
  bool handleROptDown(bool, double) override { return say("call down"), true; }
  bool handleROptUp(double) override { return say("call up"), false; }
  bool handleRCmdDown() override { return say("call rcmd"), false; }
  bool handleEscape(bool) override { return say("call escape"), false; }
  bool handleEnter(bool) override { return say("call enter"), true; }
  // Key 99 stands for a main thread that answers too late for the desktop's tap time-out.
  void handleOtherKey(std::uint16_t keyCode) override {
    say("call other " + std::to_string(keyCode));
    if (keyCode == 99) std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::MainQueue main;
  platform::session::NotificationCenter notifications;
  auto socket = platform::sim::simDeskSocketPath();
  if (!socket) return say("error " + socket.error().description()), 1;
  auto client = platform::sim::SimDeskClient::connect(
      *socket, [&main](std::function<void()> work) { main.async(std::move(work)); }, platform::Clock::monotonic());
  if (!client) return say("error " + client.error().description()), 1;
  auto hello = (*client)->request("hello", {{"role", "application"}, {"bundleID", "org.tamsel.Tamsel"}, {"name", "Tamsel"}});
  if (!hello) return say("error " + hello.error().description()), 1;
  platform::event_tap::EventTapsSim taps(*client, platform::Clock::monotonic());
  platform::accessibility::AccessibilitySim accessibility(*client, hello->value("pid", 0));
  KeyboardOwnership ownership(argv[1], "org.tamsel.test");
  HotkeyLog log{.unified = [](HotkeyLogLevel level, std::string_view line) {
                  say(std::string("log ") + (level == HotkeyLogLevel::info ? "info" : level == HotkeyLogLevel::error ? "error" : "fault") +
                      ": " + std::string(line));
                },
                .text = [](std::string_view line) { say("text " + std::string(line)); }};
  auto monitor = HotkeyMonitor::make({.taps = taps,
                                      .ownership = ownership,
                                      .guard = {platform::Clock::monotonic(), main.executor(), accessibility, notifications, log,
                                                currentExecutablePath()},
                                      .settings = nullptr});
  auto handler = std::make_shared<SwallowingHandler>();
  monitor->setHandler(handler);
  main.async([&] {
    monitor->start();
    say("ready pid=" + std::to_string(::getpid()) + " running=" + (monitor->isRunning() ? "1" : "0"));
  });
  // The main thread stays free to answer the tap; the end of the input ends the program.
  std::thread input([&main] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    main.async([&main] { main.stop(); });
  });
  main.run();
  input.join();
  monitor->stop();
  return 0;
}
