// The other process of the folder tests: tamsel_cloud_kv_peer FLAVOUR, its store made by the
// program's own factory from its environment (XDG_DATA_HOME, XDG_CONFIG_HOME, TAMSEL_CLOUD_FOLDER).
// Prints "device <id>" first, then reads one command a line and answers it:
//   set KEY JSON   stores the value (the defaults coding)   → "ok"
//   remove KEY                                               → "ok"
//   get KEY                                                  → "value JSON" or "none"
//   sync           exchanges now and waits for it             → "synced"
//   quit           flushes and exits 0
// Each notice is printed as it arrives: "notice REASON KEY KEY…" (the keys' JSON texts).
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/cloud_kv/cloud_kv_factory.h"
#include "platform/cloud_kv/cloud_kv_folder.h"
#include "platform/defaults/defaults_coding.h"
#include "platform/os/json.h"

using namespace tamsel::platform;

namespace {

std::mutex outputMutex;

void say(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto standard = UserDefaults::open("org.tamsel.tests.cloudPeer", Clock::monotonic());
  if (!standard) {
    std::fprintf(stderr, "cloud peer: %s\n", standard.error().description().c_str());
    return 2;
  }
  auto store = makeCloudKeyValueStore(argv[1], *standard, Clock::monotonic());
  auto* folder = dynamic_cast<FolderCloudStore*>(store.get());
  if (folder == nullptr) return 2;
  say("device " + folder->deviceID());
  auto observation = store->addObserver([](const CloudStoreChange& change) {
    std::string line = "notice " + std::to_string(static_cast<int>(change.reason));
    for (const auto& key : change.keys) line += " " + plainJSON(nlohmann::json(key)).value();
    say(line);
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (command == "set") {
      const auto split = rest.find(' ');
      auto json = parseJSON(rest.substr(split + 1));
      auto value = json ? decodeDefaultsValue(*json) : std::unexpected(json.error().description());
      if (split == std::string::npos || !value) return 3;
      store->set(*value, rest.substr(0, split));
      say("ok");
    } else if (command == "remove") {
      store->removeObject(rest);
      say("ok");
    } else if (command == "get") {
      auto value = store->objectForKey(rest);
      say(value ? "value " + plainJSON(encodeDefaultsValue(*value)).value() : "none");
    } else if (command == "sync") {
      store->flush();
      say("synced");
    } else if (command == "quit") {
      break;
    } else {
      return 3;
    }
  }
  observation = {};
  store.reset();
  return 0;
}
