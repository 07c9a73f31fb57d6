// The other process of the two-process test: tamsel_vocabulary_sync_peer CONTAINER, one machine
// with the program's own cloud store (the folder backend, from XDG_DATA_HOME, XDG_CONFIG_HOME and
// TAMSEL_CLOUD_FOLDER) and its own container. Prints "ready" once launched, then answers a command a
// line, each after the merges it started have run:
//   add WORD | remove WORD   edits the vocabulary as the page does, then a file merge  → "ok"
//   sync                     exchanges with the shared folder, then what it brought    → "synced"
//   words                    → "words A,B,…" (newest first)
//   quit
// The service's lines go to standard error.
#include <future>
#include <iostream>
#include <string>

#include "app/vocabulary/sync/vocabulary_sync.h"
#include "engine/vocabulary/dictation_vocabulary.h"
#include "platform/cloud_kv/cloud_kv_factory.h"

using namespace tamsel;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path container = argv[1];
  auto standard = platform::UserDefaults::open("org.tamsel.tests.vocabularyPeer", platform::Clock::monotonic());
  if (!standard) return 2;
  auto store = platform::makeCloudKeyValueStore("Tamsel Test", *standard, platform::Clock::monotonic());
  auto log = [](const std::string& line) { std::cerr << line << std::endl; };
  auto now = [] { return std::chrono::system_clock::now(); };
  auto sync = app::vocabulary::VocabularySync::make({.appGroup = "peer",
                                                      .container = container,
                                                      .store = store,
                                                      .clock = platform::Clock::monotonic(),
                                                      .now = now,
                                                      .log = log,
                                                      .keepWordsInLog = true});
  engine::vocabulary::DictationVocabulary vocabulary(
      {.container = container, .voiceRoot = container / "Voice", .log = log, .now = now, .keepWordsInLog = true});
  auto drain = [&] {
    std::promise<void> done;
    sync->enqueue([&] { done.set_value(); });
    done.get_future().wait();
  };
  auto say = [](const std::string& line) { std::cout << line << std::endl; };
  sync->start();
  drain();
  say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string word = space == std::string::npos ? "" : line.substr(space + 1);
    if (command == "add" || command == "remove") {
      if (command == "add") {
        vocabulary.add({word});
      } else {
        vocabulary.remove({word});
      }
      sync->sync("file");
      drain();
      say("ok");
    } else if (command == "sync") {
      store->flush();  // returns after the notices it led to, which queue their merges
      drain();
      say("synced");
    } else if (command == "words") {
      std::string words;
      for (const auto& spelling : vocabulary.allSpellings()) words += (words.empty() ? "" : ",") + spelling;
      say("words " + words);
    } else if (command == "quit") {
      break;
    } else {
      return 3;
    }
  }
  store->flush();
  std::cout.flush();
  std::_Exit(0);  // the store's and the watcher's threads still run
}
