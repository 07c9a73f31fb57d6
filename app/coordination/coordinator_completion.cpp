// ResidentDictationCoordinator: what happens once a session has completed. The completion stream's
// drain forgets everything the coordinator kept for the session, wakes whoever waits for that
// completion and hands the key back when the session was the gesture's.
#include <algorithm>

#include "app/coordination/resident_coordinator.h"

namespace tamsel::app::coordination {

using platform::async::Async;

void ResidentDictationCoordinator::handleCompletion(const platform::Uuid& id) {
  answerHarnessRequest(id);
  if (auto found = transcriptTasks_.find(id); found != transcriptTasks_.end()) {
    auto task = std::move(found->second);
    transcriptTasks_.erase(found);
    task.cancel();
    retire(std::move(task));
  }
  presentationObservation_.forget(id);
  sessionPresentations_.remove(id);
  liveTextBySession_.erase(id);
  lateSubmitGates_.erase(id);
  std::erase_if(conversePredecessors_, [&](const SessionRef& session) { return session->id() == id; });
  heldContinuations_.erase(id);
  unclaimedRoutes_.erase(id);
  quietEnds_.erase(id);
  auto live = liveSessionIDs_;
  live.erase(id);
  setLiveSessionIDs(std::move(live));
  if (auto found = completionWaiters_.find(id); found != completionWaiters_.end()) {
    auto waiters = std::move(found->second);
    completionWaiters_.erase(found);
    waiters.resumeAll();
  }
  if (finalizingSession_ && finalizingSession_->id() == id) finalizingSession_.reset();
  if (const auto session = hotkeyState_.session(); session && (*session)->id() == id) transitionToIdle(false);
  if (hotkeyState_.which() == HotkeyState<SessionRef>::Case::idle && !finalizingSession_ && conversePredecessors_.empty())
    targetApp_.reset();
  // A device change deferred during the dictation applies once nothing runs; the warm state follows.
  applyDeferredDevicePolicyIfPossible();
  applyWarmPolicy(std::nullopt);
}

Async<void> ResidentDictationCoordinator::waitForCompletion(const platform::Uuid& id) {
  co_await setup_.main.enter();
  if (isStopping_ || !liveSessionIDs_.contains(id)) co_return;
  co_await platform::async::withCheckedContinuation<void>(
      [this, id](platform::async::CheckedContinuation<void> waiter) { completionWaiters_[id].add(std::move(waiter)); });
}

void ResidentDictationCoordinator::resumeAllCompletionWaiters() {
  auto all = std::exchange(completionWaiters_, {});
  for (auto& [id, waiters] : all) waiters.resumeAll();
}

bool ResidentDictationCoordinator::keepsSession(const platform::Uuid& id) const {
  const auto same = [&](const SessionRef& session) { return session && session->id() == id; };
  return sessionPresentations_.find(id) || presentationObservation_.keeps(id) || lateSubmitGates_.contains(id) || liveSessionIDs_.contains(id) ||
         completionWaiters_.contains(id) || sessionFocusTargets_.contains(id) || sessionStartupTasks_.contains(id) ||
         sessionEndTasks_.contains(id) || unclaimedRoutes_.contains(id) || heldContinuations_.contains(id) || quietEnds_.contains(id) || transcriptTasks_.contains(id) ||
         liveTextBySession_.contains(id) || same(finalizingSession_) ||
         std::any_of(conversePredecessors_.begin(), conversePredecessors_.end(), same) ||
         (hotkeyState_.session() && same(*hotkeyState_.session()));
}

}  // namespace tamsel::app::coordination
