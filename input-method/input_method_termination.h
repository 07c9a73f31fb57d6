#pragma once
// One orderly shutdown for SIGTERM, SIGINT, SIGHUP and the platform's quit request: tell the
// application the input method is leaving, give a live route up to 1500 ms to end on its own, retire
// what is left (committing the shown text of a route still live), tell the input-method server, stop
// the link client and run the completions. A deadline 2600 ms after the start ends the process
// whatever the main thread is doing.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input-method/app_client_factory.h"
#include "input-method/bridge.h"
#include "platform/input_method_kit/imk_server.h"
#include "platform/os/clock.h"

namespace tamsel::input_method {

class InputMethodTermination {
 public:
  static constexpr double goingAwayFlushTimeout = 0.3;
  static constexpr std::chrono::milliseconds routePollInterval{50};

  struct Surroundings {
    Bridge& bridge;
    std::shared_ptr<AppClientFactory> client;
    std::function<void(std::function<void()>)> main;  // queues work on the main thread
    platform::Clock& clock;                            // the continuous clock of the grace and deadline
    std::function<void()> hardExit;                    // ends the process at once with status 0
    std::function<void(const std::string&)> log;
  };
  explicit InputMethodTermination(Surroundings surroundings);

  // Keeps the server to notify at the end.
  void install(platform::input_method_kit::IMKServer* server);
  // Starts the shutdown, or joins the one under way; `completion` runs when it has finished (at once
  // when it already has).
  void begin(const std::string& reason, std::function<void()> completion);
  bool finished() const { return finished_; }

  // "SIGHUP", "SIGINT", "SIGTERM" or "signal <n>".
  static std::string name(int signal);

 private:
  void drive();
  void finish();
  std::int64_t elapsedMs() const;

  Surroundings surroundings_;
  platform::input_method_kit::IMKServer* server_ = nullptr;
  std::optional<platform::Clock::Instant> started_;
  bool finished_ = false;
  std::vector<std::function<void()>> completions_;
};

}  // namespace tamsel::input_method
