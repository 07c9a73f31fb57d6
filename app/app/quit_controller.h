#pragma once
// QuitController: the application's quit. The first request takes the keyboard out of play at once
// (event taps, dictation keys, a ducked volume), then races the runtime's orderly stop against a
// 5-second limit on the continuous clock; whichever ends first replies, which lets the application's
// loop end. When the stop could not confirm that model work is over, or the limit passed, leaving
// flushes both defaults stores and ends the process at once, so that no static teardown runs under
// model work still going on other threads. Also the relaunch after the executable was replaced.
//
// Threads: the main actor only; both tasks run there between their waits, so the replied flag needs
// no lock. The controller lives as long as the process (the tasks share its state).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "platform/async/async.h"
#include "platform/async/main_actor.h"
#include "platform/os/clock.h"

namespace tamsel::app {

class QuitController {
 public:
  static constexpr std::chrono::seconds timeLimit{5};

  struct Surroundings {
    platform::async::MainActor& main;
    platform::Clock& clock;  // the continuous clock: the limit and the elapsed times
    std::function<void(std::string_view)> log;  // one "APP" line of the text log
    // Synchronously, on the main actor: trips every live tap guard, then the coordinator's part
    // (stopping, model not ready, its tap stopped, the volume restored without a fade).
    std::function<void()> takeKeyboardOutOfPlay;
    // Optional, first of all (and before a relaunch starts the new program): later starts are
    // refused, so that they wait for this process to end.
    std::function<void()> refuseOtherStarts;
    // The runtime's orderly stop: true when model work is quiesced.
    std::function<platform::async::Async<bool>()> stopRuntime;
    std::function<void()> reply;          // the quit may go on: ends the application's loop
    // Writes the standard store, then the app-group suite; what could not be written, one text each.
    std::function<std::vector<std::string>()> flushDefaults;
    std::function<void()> hardExit;       // ends the process at once with status 0
  };

  explicit QuitController(Surroundings surroundings);

  // A quit request named by `source` (quitSource()). The first starts the quit; any later one does
  // nothing at all.
  void requestQuit(const std::string& source);
  // After the loop has ended. Flushes both stores (logging each that could not be written: the
  // user's latest settings are lost then); returns when the normal ending may follow, else logs why
  // and ends the process through hardExit.
  void willTerminate();
  // The executable was replaced on disk: starts the new one through `startNewInstance` (its failure
  // is ignored), then quits with `source`.
  void relaunchFromDisk(const std::function<void()>& startNewInstance, const std::string& source);

  bool isTerminating() const { return state_->terminating; }
  bool replied() const { return state_->replied; }
  bool leaveWithoutTeardown() const { return state_->leaveWithoutTeardown; }

 private:
  struct State {
    Surroundings surroundings;
    bool terminating = false;
    bool leaveWithoutTeardown = false;
    bool replied = false;
    platform::Clock::Instant started{};
    std::int64_t elapsedMs() const;
    void replyOnce();
  };
  std::shared_ptr<State> state_;
};

}  // namespace tamsel::app
