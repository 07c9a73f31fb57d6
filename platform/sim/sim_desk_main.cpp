// tamsel-simdesk: the simulated desktop's broker. Serves one desktop on its socket until SIGTERM,
// SIGINT or SIGHUP, and prints "ready <socket path>" once it listens.
//
//   tamsel-simdesk [--socket PATH] [--registry FOLDER] [--tap-timeout-ms N] [--input-method-timeout-ms N]
//                  [--stop-with-stdin]
// With --stop-with-stdin it also stops when its standard input ends, so that a test that started it
// never leaves it behind.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "platform/os/logger.h"
#include "platform/os/user_folders.h"
#include "platform/sim/sim_desk.h"

namespace {

int usage(const char* reason) {
  std::fprintf(stderr, "tamsel-simdesk: %s\nusage: tamsel-simdesk [--socket PATH] [--registry FOLDER] "
                       "[--tap-timeout-ms N] [--input-method-timeout-ms N] [--stop-with-stdin]\n", reason);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tamsel::platform;
  sim::SimDeskOptions options;
  bool stopWithInput = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument(argv[i]);
    if (argument == "--stop-with-stdin") {
      stopWithInput = true;
      continue;
    }
    if (i + 1 >= argc) return usage("an option needs a value");
    std::string value(argv[++i]);
    try {
      if (argument == "--socket") options.socketPath = value;
      else if (argument == "--registry") options.registryFolder = value;
      else if (argument == "--tap-timeout-ms") options.tapTimeout = std::chrono::milliseconds(std::stoll(value));
      else if (argument == "--input-method-timeout-ms") options.inputMethodTimeout = std::chrono::milliseconds(std::stoll(value));
      else return usage("unknown option");
    } catch (const std::exception&) {
      return usage("a time-out must be a whole number of milliseconds");
    }
  }
  if (options.socketPath.empty()) {
    auto socket = sim::simDeskSocketPath();
    if (!socket) return usage(socket.error().description().c_str());
    options.socketPath = *socket;
  } else if (auto folder = ensurePrivateFolder(options.socketPath.parent_path()); !folder) {
    return usage(folder.error().description().c_str());
  }
  if (options.registryFolder.empty()) {
    auto registry = sim::inputMethodRegistryFolder();
    if (!registry) return usage(registry.error().description().c_str());
    options.registryFolder = *registry;
  } else if (auto folder = ensurePrivateFolder(options.registryFolder); !folder) {
    return usage(folder.error().description().c_str());
  }
  static const Logger logger("org.tamsel.simdesk", "broker");
  options.log = [](std::string_view line) {
    logger.info(line);
    std::cerr << "tamsel-simdesk: " << line << std::endl;
  };

  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts, so all inherit it

  auto desk = sim::SimDesk::start(options, Clock::monotonic());
  if (!desk) {
    std::fprintf(stderr, "tamsel-simdesk: %s\n", desk.error().description().c_str());
    return 1;
  }
  std::cout << "ready " << options.socketPath.string() << std::endl;
  if (stopWithInput) {
    std::thread([] {
      char buffer[256];
      while (::read(0, buffer, sizeof buffer) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    }).detach();
  }
  int received = 0;
  sigwait(&signals, &received);
  desk->reset();
  return 0;
}
