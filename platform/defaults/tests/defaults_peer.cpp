// The other process of the defaults tests: tamsel_defaults_peer FOLDER SUITE COMMAND ARGS…
//   set KEY INTEGER          stores, flushes, exits
//   write-keys PREFIX COUNT  stores PREFIX0… one by one, flushing every few, then prints "done"
//   await KEY INTEGER        prints "ready" once it observes, exits 0 when an observed change
//                            shows the value (1 after 30 s)
//   churn                    writes a new generation (with a large payload naming it) over and
//                            over, flushing each; prints "ready" after the first
//   tick                     writes a counter over and over, flushing each; "ready" after the first
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/async/serial_queue.h"
#include "platform/defaults/user_defaults.h"

using namespace tamsel::platform;

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "defaults peer: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return fail("usage: FOLDER SUITE COMMAND ARGS…");
  auto suite = UserDefaults::openIn(argv[1], argv[2], Clock::monotonic());
  if (!suite) return fail(suite.error().description());
  UserDefaults& defaults = **suite;
  const std::string command = argv[3];

  if (command == "set" && argc == 6) {
    (void)defaults.set(std::stoll(argv[5]), argv[4]);
    return defaults.flush() ? 0 : 1;
  }
  if (command == "write-keys" && argc == 6) {
    const int count = std::stoi(argv[5]);
    for (int i = 0; i < count; ++i) {
      (void)defaults.set(i, argv[4] + std::to_string(i));
      if (i % 7 == 0 && !defaults.flush()) return 1;
    }
    if (!defaults.flush()) return 1;
    std::printf("done\n");
    return 0;
  }
  if (command == "await" && argc == 6) {
    const std::string key = argv[4];
    const long long wanted = std::stoll(argv[5]);
    std::mutex mutex;
    std::condition_variable seen;
    bool found = false;
    SerialQueue observerQueue("defaults-peer");
    auto observation = defaults.addObserver(observerQueue.executor(), [&] {
      if (defaults.integerForKey(key) != wanted) return;
      std::lock_guard lock(mutex);
      found = true;
      seen.notify_all();
    });
    std::printf("ready\n");
    std::fflush(stdout);
    std::unique_lock lock(mutex);
    if (!seen.wait_for(lock, std::chrono::seconds(30), [&] { return found; })) return 1;
    std::printf("seen\n");
    return 0;
  }
  if ((command == "churn" || command == "tick") && argc == 4) {
    for (long long generation = 1;; ++generation) {
      if (command == "churn") {  // one value, so that every write holds a whole generation
        (void)defaults.set(DefaultsDictionary{{"generation", generation},
                                              {"payload", std::string(256 * 1024, static_cast<char>('a' + generation % 26))}},
                           "generation");
      } else {
        (void)defaults.set(generation, "generation");
      }
      if (!defaults.flush()) return 1;
      if (generation == 1) {
        std::printf("ready\n");
        std::fflush(stdout);
      }
    }
  }
  return fail("unknown command " + command);
}
