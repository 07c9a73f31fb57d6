// The other process of the synced settings' two-process test: tamsel_synced_settings_peer, with its
// app-group suite and cloud store made from its environment (XDG_CONFIG_HOME, XDG_DATA_HOME,
// TAMSEL_CLOUD_FOLDER) and started at once. Prints "ready", then answers one command a line:
//   languages NAME…  writes the chosen languages into the defaults, then published()   → "ok"
//   get              the chosen languages                                             → "languages NAME…"
//   sync             exchanges with the shared folder now and waits for it             → "synced"
// Each onChange is printed as it happens: "changed KEY".
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "app/settings/synced_settings.h"
#include "platform/cloud_kv/cloud_kv_factory.h"

using namespace tamsel;

namespace {

std::mutex outputMutex;

void say(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  platform::Clock& clock = platform::Clock::monotonic();
  auto standard = platform::UserDefaults::open("org.tamsel.tests.syncedPeer", clock);
  if (!standard) return 2;
  auto cloud = platform::makeCloudKeyValueStore("Tamsel Test", *standard, clock);
  auto synced = app::SyncedSettings::make("group.org.tamsel.tests", cloud, clock);
  auto suite = platform::UserDefaults::open("group.org.tamsel.tests", clock);
  if (!synced || !suite) return 2;
  synced->onChange = [](app::SyncedSettings::Key key) { say("changed " + std::string(app::SyncedSettings::rawValue(key))); };
  synced->start();
  say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "languages") {
      std::vector<std::string> names;
      for (std::string name; words >> name;) names.push_back(name);
      (void)(*suite)->set(names, "languages.selected");
      synced->published(app::SyncedSettings::Key::languages);
      say("ok");
    } else if (command == "get") {
      std::string answer = "languages";
      for (const auto& name : (*suite)->stringArrayForKey("languages.selected").value_or(std::vector<std::string>{}))
        answer += " " + name;
      say(answer);
    } else if (command == "sync") {
      cloud->flush();
      say("synced");
    } else {
      return 3;
    }
  }
  cloud->flush();
  (void)(*suite)->flush();
  std::fflush(nullptr);
  ::_exit(0);
}
