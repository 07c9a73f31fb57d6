// ResidentDictationCoordinator: ending a dictation. The synchronous part releases the gesture,
// records the finalizing session and arms its watchdog; the scheduled part, one task per session,
// performs the end on the session. Cancelled and auxiliary tasks stay tracked until they finish.
#include "app/coordination/resident_coordinator.h"
#include "app/runtime_records/shutdown.h"
#include "platform/async/sleep.h"

namespace tamsel::app::coordination {

using platform::async::Async;
using platform::async::Task;

void ResidentDictationCoordinator::beginFinalizing(const SessionRef& session, bool submitPending) {
  if (targetApp_ && targetApp_->pid) {
    const auto front = setup_.workspace.frontmostApplication();
    if (!front || front->processIdentifier != *targetApp_->pid) {
      info("Commit away from target session=" + session->id().uuidString() + "; returning focus to pid " +
           std::to_string(*targetApp_->pid));
      std::optional<field::AXFocusTarget> focus;
      if (auto found = sessionFocusTargets_.find(session->id()); found != sessionFocusTargets_.end()) focus = found->second;
      // Writes to another application, which may be slow to answer: off the main actor, and the
      // commit's text waits for them (Session's awaitFocusReturn).
      auto returning = platform::async::spawn(
          setup_.main.executor(), [weak = weak_from_this(), pid = *targetApp_->pid, focus]() -> Async<void> {
            if (auto self = weak.lock()) {
              auto returned = self->returnFocusWithin(pid, focus);
              co_await returned;
            }
          });
      focusReturns_.insert_or_assign(session->id(), returning);
      retire(returning);
    }
  }
  lateSubmitGates_[session->id()].begin(session->id(), submitPending);
  sessionPresentations_.update(session->id(), [submitPending](SessionPresentation& p) {
    p.gesture = DictationGesture::released;
    p.indicatorPhase = SessionIndicatorPhase::finalizing;
    p.submitPending = p.submitPending || submitPending;
  });
  beginTerminating(session, true);
}

Async<void> ResidentDictationCoordinator::returnFocusWithin(std::int32_t pid, std::optional<field::AXFocusTarget> focus) {
  field::AXContext* ax = &setup_.ax;
  auto returning = Shutdown::wait(setup_.main, setup_.clock, fieldAtPressLimit, [ax, pid, focus]() -> Async<void> {
    auto returned = ax->axReturnFocusInTurn(pid, focus);
    co_await returned;
  });
  if (co_await returning) co_return;
  text("AXFOCUS: the focus return to pid " + std::to_string(pid) + " gave no answer within " +
       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(fieldAtPressLimit).count()) +
       " ms; committing without it");
}

void ResidentDictationCoordinator::beginTerminating(const SessionRef& session, bool keepTarget) {
  sessionPresentations_.updateGesture(session->id(), DictationGesture::released);
  transitionToIdle(keepTarget);
  finalizingSession_ = session;
  runAuxiliary(watchFinalizing(session));
}

void ResidentDictationCoordinator::transitionToIdle(bool keepTarget) {
  setListening(false);
  hotkeyState_ = HotkeyState<SessionRef>::idle();
  for (auto* timer : {&pendingTimer_, &maximumDurationTask_}) {
    if (!*timer) continue;
    (*timer)->cancel();
    retire(*std::exchange(*timer, std::nullopt));
  }
  volumeDucker_.end(preferences_);
  if (!keepTarget) targetApp_.reset();
}

std::function<Async<void>()> ResidentDictationCoordinator::watchFinalizing(const SessionRef& session) {
  return [weak = weak_from_this(), session, clock = &setup_.clock]() -> Async<void> {
    {
      // A cancellation (the stop) ends the sleep early and the check runs at once.
      auto sleeping = platform::async::sleep(finalizingLimit, *clock);
      (void)co_await sleeping;
    }
    auto self = weak.lock();
    // A stop cancels the sleep: it aborts the session itself, within its limits, and must not be
    // handed new work here.
    if (!self || self->isStopping_ || !self->finalizingSession_ || self->finalizingSession_->id() != session->id()) co_return;
    self->releaseFinalizing(session, "did not end within 30.0 seconds; released and aborted so dictation works again");
  };
}

void ResidentDictationCoordinator::releaseFinalizing(SessionRef session, std::string_view why) {
  text("SESSION: finalizing session=" + shortID(session->id()) + " " + std::string(why));
  finalizingSession_.reset();
  if (hotkeyState_.session() && (*hotkeyState_.session())->id() == session->id()) transitionToIdle(false);
  runAuxiliary([session]() -> Async<void> {
    // A commit that never reached the input method keeps its text for the user before the abort
    // clears it.
    co_await session->keepUnsentCommit();
    co_await session->abort();
  });
}

void ResidentDictationCoordinator::runAuxiliary(std::function<Async<void>()> operation) {
  const platform::Uuid key = platform::Uuid::random();
  auto task = platform::async::spawn(setup_.main.executor(), [weak = weak_from_this(), key,
                                                              operation = std::move(operation)]() -> Async<void> {
    auto running = operation();
    co_await running;
    if (auto self = weak.lock()) self->auxiliaryTasks_.erase(key);
  });
  if (!task.isFinished()) auxiliaryTasks_.emplace(key, std::move(task));
}

void ResidentDictationCoordinator::retire(Task<void> task) {
  runAuxiliary([task]() -> Async<void> { co_await task.value(); });
}

Task<void> ResidentDictationCoordinator::scheduleEnd(const SessionRef& session, SessionEndAction action) {
  if (auto found = sessionEndTasks_.find(session->id()); found != sessionEndTasks_.end()) return found->second;
  std::optional<Task<void>> startup;
  if (auto found = sessionStartupTasks_.find(session->id()); found != sessionStartupTasks_.end()) startup = found->second;
  auto task = platform::async::spawn(setup_.main.executor(), [weak = weak_from_this(), session, action, startup,
                                                              audio = setup_.audioEngine, logs = setup_.logs]() -> Async<void> {
    if (startup) co_await startup->value();
    using Kind = SessionEndAction::Kind;
    switch (action.kind) {
      case Kind::commit:
      case Kind::commitAndHandOff:
      case Kind::cancelAndHandOff:
      case Kind::cancel:
      case Kind::cancelAbandoningRoute: {
        const auto state = co_await session->state();
        if (state.didComplete) break;
        const bool commit = action.kind == Kind::commit || action.kind == Kind::commitAndHandOff;
        if (action.kind == Kind::cancelAbandoningRoute || action.kind == Kind::cancelAndHandOff)
          co_await session->setAbandonRouteOnCancel(true);
        const capture::EndMode mode = commit ? capture::EndMode::commit(action.submit) : capture::EndMode::cancel();
        co_await session->end(mode, action.handoff);
        break;
      }
      case Kind::endAfterFocusLoss:
        co_await session->endAfterFocusLoss();
        break;
      case Kind::abort:
        co_await session->abort();
        break;
    }
    // Also after a completion that came first: the continuation must not wait for audio that the
    // ending session will never hand over.
    if (action.handoff && action.handoff->claim()) {
      logs.write("CONVERSE handoff fallback session=" + shortID(session->id()) + " next=" + shortID(action.handoff->sessionID) +
                 " — predecessor never reached its drain point; next captures from the engine directly");
      audio->startCapture(action.handoff->sessionID, action.handoff->pipeline);
    }
    if (auto self = weak.lock()) self->sessionEndTasks_.erase(session->id());
  });
  if (!task.isFinished()) sessionEndTasks_.emplace(session->id(), task);
  return task;
}

}  // namespace tamsel::app::coordination
