// ResidentDictationCoordinator: the report of a fresh launch's route once the input method has
// answered it. A route that bound no client waits for a later input-method session to claim it;
// when its application was open before the input method started, the user is told after a short
// wait that the application needs reopening.
#include "app/coordination/resident_coordinator.h"
#include "platform/async/sleep.h"

namespace tamsel::app::coordination {

using platform::async::Async;

void ResidentDictationCoordinator::reportRoute(const SessionRef& session, const std::optional<std::string>& bound) {
  const TargetApp& target = session->targetApp();
  std::optional<platform::accessibility::RunningApplication> application;
  if (target.pid) application = setup_.workspace.runningApplication(*target.pid);
  if (application) {
    const std::string boundText = !bound ? "-" : bound->empty() ? "<none>" : *bound;
    text("IME ROUTE: target=" + (application->bundleIdentifier.empty() ? std::string("-") : application->bundleIdentifier) +
         " pid=" + std::to_string(application->processIdentifier) +
         " openBeforeInputMethod=" + (setup_.inputMethod.needsReopening(*application) ? "true" : "false") +
         " bound=" + boundText + " previousExit=" + setup_.inputMethod.previousExit());
  }
  if (!bound || !bound->empty()) return;
  if (setup_.inputMethod.forgetActivation()) text("IME ACTIVATE: forgetting the selection (a route bound no client)");
  const platform::Uuid id = session->id();
  unclaimedRoutes_.insert(id);
  if (!application || !setup_.inputMethod.needsReopening(*application)) return;
  const std::string appName = application->localizedName.empty() ? "that app" : application->localizedName;
  text("IME ROUTE: no client in " + appName + " yet, open since before Tamsel Input started (previousExit=" +
       setup_.inputMethod.previousExit() + "); the route waits for one");
  // Nothing keeps the wait: it only speaks up when the route is still unclaimed and live.
  platform::async::spawn(setup_.main.executor(), [weak = weak_from_this(), id, appName, clock = &setup_.clock]() -> Async<void> {
    {
      auto sleeping = platform::async::sleep(reopenWait, *clock);
      (void)co_await sleeping;
    }
    auto self = weak.lock();
    if (!self || !self->unclaimedRoutes_.contains(id) || !self->liveSessionIDs_.contains(id)) co_return;
    self->text("IME ROUTE: still no client in " + appName);
    self->setup_.notifications.post(inputMethodNeedsAppRelaunchNotification, {{"app", appName}});
  });
}

}  // namespace tamsel::app::coordination
