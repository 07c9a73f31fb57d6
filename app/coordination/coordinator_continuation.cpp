// ResidentDictationCoordinator: continuing a dictation in a new session. The ending session hands
// its live capture to the continuation at its drain point; the continuation collects text held
// behind it and takes the route over only once the predecessor has completed and the target is in
// front again, so that the predecessor's commit and Return reach the field first.
#include "app/coordination/resident_coordinator.h"
#include "platform/async/sleep.h"

namespace tamsel::app::coordination {

using platform::async::Async;

namespace {

long long wholeMilliseconds(platform::Clock::Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

void ResidentDictationCoordinator::converse(const SessionRef& session, bool submit) {
  auto handoff = std::make_shared<capture::CaptureHandoff>(session->id());
  const SessionRef next = makeSession(session->targetApp(), capture::CaptureOrigin{capture::CaptureOrigin::Continuation{handoff}});
  text(std::string("CONVERSE ") + (submit ? "submit" : "commit") + "+continue session=" + shortID(session->id()) +
       " next=" + shortID(next->id()) + " pendingPredecessors=" + std::to_string(conversePredecessors_.size()));
  if (submit) lateSubmitGates_[session->id()].begin(session->id(), true);
  applyReleasedPresentation(session->id(), true, submit);
  continueIn(session, next, true, SessionEndAction::commitAndHandOff(std::move(handoff), submit));
}

void ResidentDictationCoordinator::follow(const SessionRef& session, std::string_view reason) {
  const TargetApp target = frontmostTarget();
  auto handoff = std::make_shared<capture::CaptureHandoff>(session->id());
  const SessionRef next = makeSession(target, capture::CaptureOrigin{capture::CaptureOrigin::Continuation{handoff}});
  text("LISTEN follow reason=" + std::string(reason) + " session=" + shortID(session->id()) + " next=" + shortID(next->id()) +
       " target=" + (target.bundleID && !target.bundleID->empty() ? *target.bundleID : std::string("-")));
  quietEnds_.insert(session->id());
  targetApp_ = target;
  continueIn(session, next, false, SessionEndAction::cancelAndHandOff(std::move(handoff)));
}

void ResidentDictationCoordinator::continueIn(const SessionRef& session, const SessionRef& next, bool inheritCaret,
                                              SessionEndAction end) {
  conversePredecessors_.push_back(session);
  heldContinuations_.insert(next->id());
  hotkeyState_ = HotkeyState<SessionRef>::locked(next);
  restartMaximumDuration(next);
  launch(next, session, inheritCaret);
  scheduleEnd(session, std::move(end));
}

void ResidentDictationCoordinator::claimContinuationRoute(const SessionRef& session, const SessionRef& predecessor) {
  const auto settle = session->targetApp().isTerminal() ? terminalContinuationSettle : continuationSettle;
  runAuxiliary([weak = weak_from_this(), session, predecessor, settle, clock = &setup_.clock]() -> Async<void> {
    if (!weak.lock()) co_return;
    const std::string id8 = shortID(session->id());
    const auto started = clock->now();
    {
      auto self = weak.lock();
      auto waiting = self->waitForCompletion(predecessor->id());
      self.reset();
      co_await waiting;
    }
    const auto waited = clock->now() - started;
    {
      // A cancelled sleep (the stop) is not an error: the checks below run at once.
      auto settling = platform::async::sleep(settle, *clock);
      (void)co_await settling;
    }
    const std::optional<std::int32_t> pid = session->targetApp().pid;
    auto mustWait = [&](const ResidentDictationCoordinator& self) {
      if (self.isStopping_ || !self.liveSessionIDs_.contains(session->id()) || !pid) return false;
      const auto front = self.setup_.workspace.frontmostApplication();
      return !front || front->processIdentifier != *pid;
    };
    for (;;) {
      auto self = weak.lock();
      if (!self) co_return;
      if (!mustWait(*self)) break;
      self->text("CONVERSE route session=" + id8 + " waiting for its target to be frontmost again");
      self.reset();
      auto polling = platform::async::sleep(frontmostPollInterval, *clock);
      (void)co_await polling;
    }
    auto self = weak.lock();
    if (!self) co_return;
    if (self->isStopping_) {
      self->text("CONVERSE route session=" + id8 + " abandoned: service stopping");
      self.reset();
      co_await session->abort();
      co_return;
    }
    if (!self->liveSessionIDs_.contains(session->id())) {
      self->text("CONVERSE route session=" + id8 + " not claimed: the session completed while held");
      co_return;
    }
    if (self->setup_.inputMethod.activate) {
      auto activating = self->setup_.inputMethod.activate();
      (void)co_await activating;
      self = weak.lock();
      if (!self) co_return;
    }
    // The field read off the main actor, which goes on hearing keys while the field answers; its
    // focus is the one the continuation's commit gives back.
    std::optional<field::InsertionContext> context;
    {
      auto reading = self->readFieldWithin(pid);
      if (auto field = co_await reading) {
        context = std::move(field->context);
        if (field->focus && self->liveSessionIDs_.contains(session->id())) self->sessionFocusTargets_[session->id()] = *field->focus;
      }
    }
    self.reset();
    const auto bound = co_await session->releasePresentation(std::move(context));
    self = weak.lock();
    if (!self) co_return;
    self->heldContinuations_.erase(session->id());
    const std::string route = !bound ? "not-claimed" : bound->empty() ? "<none>" : *bound;
    self->text("CONVERSE route session=" + id8 + " predecessor=" + shortID(predecessor->id()) +
               " predecessorMs=" + std::to_string(wholeMilliseconds(waited)) + " settleMs=" + std::to_string(settle.count()) +
               " totalMs=" + std::to_string(wholeMilliseconds(clock->now() - started)) + " bound=" + route);
    if (bound && !bound->empty()) self->updateRouteState(session->id(), SessionRouteState::active);
  });
}

}  // namespace tamsel::app::coordination
