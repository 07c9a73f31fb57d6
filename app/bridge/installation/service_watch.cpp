// The input-method framework's restart: when the IBus daemon's connection ends, Tamsel watches for
// the daemon to answer again and then registers and selects its engine anew (a restarted daemon
// has forgotten both), so that the desktop starts a Tamsel Input of its own for it. The Tamsel
// Input of the old daemon leaves by itself once its connection ends.
#include "app/bridge/installation/input_method_control.h"
#include "platform/async/sleep.h"
#include "platform/async/task.h"

namespace tamsel::app::bridge::installation {

using platform::async::Async;
using platform::input_sources::InputSourceNotifications::serviceEnded;

void InputMethodControl::watchInputMethodService() {
  auto onMain = [actor = environment_.mainActor](std::function<void()> work) { actor->executor().post(std::move(work)); };
  stateObservers_.push_back(environment_.center->addObserver(
      std::string(serviceEnded), onMain, [this](const platform::session::Notification&) {
        if (serviceWatch_ && !serviceWatch_->isFinished()) return;
        log("IBUS: the IBus daemon's connection ended; Tamsel Input is registered and selected again once it answers");
        serviceWatch_ = platform::async::spawn(environment_.mainActor->executor(), registerAgainOnReturn());
      }));
}

Async<void> InputMethodControl::registerAgainOnReturn() {
  // Each look tries to reach the daemon at most every few seconds (LateInputSources).
  while (!environment_.inputSources->alive()) {
    auto sleeping = platform::async::sleep(serviceRecheckInterval, *environment_.clock);  // built before the await (g++ 12)
    if (!co_await sleeping) co_return;  // cancelled: the control ends
  }
  log("IBUS: the IBus daemon answers again; registering and selecting Tamsel Input");
  // The selection made on the old daemon's connection counts for nothing on the new one.
  clearActivatedGeneration();
  auto activating = activate();
  const bool connected = co_await activating;
  log(std::string("IBUS: Tamsel Input ") + (connected ? "selected again and connected" : "not connected after the restart"));
}

}  // namespace tamsel::app::bridge::installation
