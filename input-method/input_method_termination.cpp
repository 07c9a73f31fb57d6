#include "input-method/input_method_termination.h"

#include <unistd.h>

#include "ime-model/route/input_method_shutdown.h"
#include "platform/os/termination_signals.h"

namespace tamsel::input_method {

using ime_model::InputMethodShutdown;

InputMethodTermination::InputMethodTermination(Surroundings surroundings) : surroundings_(std::move(surroundings)) {}

void InputMethodTermination::install(platform::input_method_kit::IMKServer* server) {
  server_ = server;
  surroundings_.log("SHUTDOWN handlers installed pid=" + std::to_string(::getpid()) + " (SIGTERM, SIGINT, SIGHUP, quit)");
}

std::string InputMethodTermination::name(int signal) { return platform::terminationSignalName(signal); }

std::int64_t InputMethodTermination::elapsedMs() const {
  if (!started_) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(surroundings_.clock.now() - *started_).count();
}

void InputMethodTermination::begin(const std::string& reason, std::function<void()> completion) {
  if (finished_) {
    if (completion) completion();
    return;
  }
  completions_.push_back(std::move(completion));
  if (started_) {
    surroundings_.log("SHUTDOWN " + reason + " while already leaving");
    return;
  }
  started_ = surroundings_.clock.now();
  auto& bridge = surroundings_.bridge;
  surroundings_.log("SHUTDOWN begin reason=" + reason + " pid=" + std::to_string(::getpid()) +
                    " route=" + std::string(routeStateName(bridge.state())) +
                    " controllers=" + bridge.activeControllerSummary());
  auto deadline = *started_ + std::chrono::milliseconds(InputMethodShutdown::hardDeadlineMs);
  auto log = surroundings_.log;
  auto hardExit = surroundings_.hardExit;
  surroundings_.clock.wakeAt(deadline, [log, hardExit] {
    log("SHUTDOWN hard deadline " + std::to_string(InputMethodShutdown::hardDeadlineMs) + " ms reached; exiting");
    hardExit();
  });
  bool told = surroundings_.client &&
              surroundings_.client->imeGoingAway(reason, InputMethodShutdown::routeGraceMs, goingAwayFlushTimeout);
  surroundings_.log(std::string("SHUTDOWN told Tamsel=") + (told ? "true" : "false"));
  surroundings_.main([this] { drive(); });
}

void InputMethodTermination::drive() {
  if (!started_ || finished_) return;
  auto elapsed = elapsedMs();
  auto route = *InputMethodShutdown::route(routeStateName(surroundings_.bridge.state()));
  auto step = InputMethodShutdown::next(route, static_cast<std::uint64_t>(elapsed));
  if (const auto* retire = step.as<InputMethodShutdown::Step::retire>()) {
    surroundings_.log("SHUTDOWN retire after " + std::to_string(elapsed) + " ms route=" +
                      std::string(InputMethodShutdown::rawValue(route)) +
                      " commitShownText=" + (retire->commitShownText ? "true" : "false"));
    surroundings_.bridge.retireForShutdown(retire->commitShownText);
    finish();
    return;
  }
  auto main = surroundings_.main;
  surroundings_.clock.wakeAt(surroundings_.clock.now() + routePollInterval, [this, main] { main([this] { drive(); }); });
}

void InputMethodTermination::finish() {
  if (server_) {
    bool answer = server_->paletteWillTerminate();
    surroundings_.log(std::string("SHUTDOWN paletteWillTerminate → ") + (answer ? "true" : "false"));
  } else {
    surroundings_.log("SHUTDOWN no input method server to notify");
  }
  if (surroundings_.client) surroundings_.client->stop();
  finished_ = true;
  surroundings_.log("SHUTDOWN done in " + std::to_string(elapsedMs()) + " ms; exiting");
  auto completions = std::move(completions_);
  completions_.clear();
  for (auto& completion : completions) {
    if (completion) completion();
  }
}

}  // namespace tamsel::input_method
