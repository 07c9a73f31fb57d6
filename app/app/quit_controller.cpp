#include "app/app/quit_controller.h"

#include <utility>

#include "platform/async/sleep.h"
#include "platform/async/task.h"

namespace tamsel::app {

using platform::async::Async;

QuitController::QuitController(Surroundings surroundings)
    : state_(std::make_shared<State>(State{std::move(surroundings)})) {}

std::int64_t QuitController::State::elapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(surroundings.clock.now() - started).count();
}

void QuitController::State::replyOnce() {
  if (replied) return;
  replied = true;
  surroundings.log("SHUTDOWN: quitting after " + std::to_string(elapsedMs()) + " ms");
  surroundings.reply();
}

void QuitController::requestQuit(const std::string& source) {
  State& state = *state_;
  if (state.terminating) return;
  state.terminating = true;
  state.started = state.surroundings.clock.now();
  if (state.surroundings.refuseOtherStarts) state.surroundings.refuseOtherStarts();
  state.surroundings.log("QUIT requested: " + source);
  state.surroundings.takeKeyboardOutOfPlay();
  state.surroundings.log("SHUTDOWN: keyboard tap, hotkeys, volume " + std::to_string(state.elapsedMs()) + " ms");

  const auto executor = state.surroundings.main.executor();
  platform::async::spawn(executor, [shared = state_]() -> Async<void> {
    auto stopping = shared->surroundings.stopRuntime();
    const bool quiesced = co_await stopping;
    if (!quiesced) shared->leaveWithoutTeardown = true;
    shared->replyOnce();
  });
  platform::async::spawn(executor, [shared = state_]() -> Async<void> {
    // A cancelled sleep counts as the limit reached.
    (void)co_await platform::async::sleep(timeLimit, shared->surroundings.clock);
    if (!shared->replied) {
      shared->surroundings.log("TERMINATE orderly shutdown exceeded 5.0 seconds; quitting anyway");
      shared->leaveWithoutTeardown = true;
    }
    shared->replyOnce();
  });
}

void QuitController::willTerminate() {
  State& state = *state_;
  // The platform writes the stores when a program ends normally too; here it happens explicitly,
  // before either way of leaving.
  const auto flush = [&state] {
    for (const auto& failure : state.surroundings.flushDefaults())
      state.surroundings.log("SHUTDOWN: settings not written: " + failure);
  };
  if (!state.leaveWithoutTeardown) {
    flush();
    return;
  }
  state.surroundings.log("SHUTDOWN: model work may still be running; leaving without static teardown (_exit)");
  flush();
  state.surroundings.hardExit();
}

void QuitController::relaunchFromDisk(const std::function<void()>& startNewInstance, const std::string& source) {
  state_->surroundings.log("RELAUNCH running binary replaced on disk; starting the new one");
  // Before it starts: the new one must wait for this one to end, never hand its launch back to it.
  if (state_->surroundings.refuseOtherStarts) state_->surroundings.refuseOtherStarts();
  startNewInstance();
  requestQuit(source);
}

}  // namespace tamsel::app
