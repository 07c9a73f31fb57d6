// Session: ending and drain, the three tear-downs, Return folded into the commit, and the
// finalization readiness that orders the terminal operation after the finalizing phase.
#include <chrono>

#include "app/coordination/session.h"
#include "app/coordination/stable_word_freezer.h"
#include "ime-model/route/undelivered_text.h"

namespace tamsel::app::coordination {

using platform::async::Async;

Async<void> Session::end(capture::EndMode mode, std::shared_ptr<capture::CaptureHandoff> handoff) {
  co_await enter();
  auto self = shared_from_this();
  const std::string modeText(endModeText(mode));
  services_.logs.info("[" + id_.uuidString() + "] Ending: " + modeText);
  diag_->update([&](SessionDiag::Snapshot& s) {
    s.endedAt = std::chrono::system_clock::now();
    s.ending = modeText;
  });
  shouldRenderMarkedText_ = true;
  capture_ = CaptureState::draining;
  // From a commit's release on the shown text is owed to the field, each new text too: a kill while
  // the final text is decoded leaves the latest for the next start's Scratchpad.
  owesText_ = mode.kind != capture::EndMode::Kind::cancel;
  if (owesText_) journalAwaiting(textSnapshot_->get().text);
  drainSignal_->set(DrainRequest{mode, std::move(handoff)});
  if (onFinalizing_) onFinalizing_(mode);
  if (!presentationHeld_) {
    co_await textPresentation_->setPhase(common::ImePhase::finalizing, id_);
    if (mode.kind != capture::EndMode::Kind::cancel) co_await textPresentation_->setSubmitPending(mode.submit || submitRequested_);
  }
  markFinalizationPresentationReady();

  // Awaited through copies and left in their fields meanwhile: a tear-down during the end must
  // still find them to cancel and wait for, so that it completes only after the consumer's
  // terminal operation has ended and nothing of the session runs on.
  if (consumerTask_) {
    const auto consumer = *consumerTask_;
    co_await consumer.value();
    consumerTask_.reset();
  }
  if (captureTask_) {
    const auto capture = *captureTask_;
    co_await capture.value();
  }
  if (asrTask_) {
    const auto recognition = *asrTask_;
    co_await recognition.value();
  }
  captureTask_.reset();
  asrTask_.reset();
  // The meter and an injection end with the session; awaited so that nothing of it runs on.
  std::optional<platform::async::Task<void>> ending[] = {std::exchange(meterTask_, std::nullopt),
                                                         std::exchange(injectionTask_, std::nullopt)};
  for (auto& task : ending) {
    if (task) {
      task->cancel();
      co_await task->value();
    }
  }
  capture_ = CaptureState::delivered;
  asr_ = ASRState::done;
}

void Session::markFinalizationPresentationReady() {
  if (finalizationPresentationReady_) return;
  finalizationPresentationReady_ = true;
  finalizationPresentationWaiters_.resumeAll();
}

Async<void> Session::waitForFinalizationPresentation() {
  co_await enter();
  if (finalizationPresentationReady_) co_return;
  co_await platform::async::withCheckedContinuation<void>(
      [this](platform::async::CheckedContinuation<void> waiter) { finalizationPresentationWaiters_.add(std::move(waiter)); });
}

Async<void> Session::abort() { return tearDown(TearDown::abort, ""); }
Async<void> Session::endAfterFocusLoss() { return tearDown(TearDown::focusLost, ""); }
Async<void> Session::fail(std::string reason) { return tearDown(TearDown::fail, std::move(reason)); }

Async<void> Session::tearDown(TearDown kind, std::string reason) {
  co_await enter();
  if (didComplete_) co_return;
  auto self = shared_from_this();
  const std::string id = id_.uuidString();
  switch (kind) {
    case TearDown::abort:
      services_.logs.info("[" + id + "] Aborting");
      break;
    case TearDown::fail:
      services_.logs.error("[" + id + "] session FAILED: " + reason);
      services_.logs.write("SESSION: FAILED — " + reason);
      break;
    case TearDown::focusLost:
      services_.logs.info("[" + id + "] Ending: focus left the target");
      diag_->update([](SessionDiag::Snapshot& s) {
        s.endedAt = std::chrono::system_clock::now();
        s.ending = "focus-lost";
      });
      break;
  }
  // Before the first suspension: a finishIME waiting for the predecessor's release gives up.
  tearingDown_ = true;
  presentationHeld_ = false;
  resolvePresentationHold(false);
  const bool mayOwnRoute = mayOwnRoute_;
  std::string shownText;
  if (kind == TearDown::focusLost) shownText = textSnapshot_->get().text;

  co_await terminatePipelines(true);
  capture_ = CaptureState::discarded;
  asr_ = ASRState::done;
  if (mayOwnRoute) {
    if (kind == TearDown::focusLost) {
      co_await textPresentation_->abandonRoute(id_);
    } else {
      co_await textPresentation_->stopDictating(id_);
    }
  }
  ime_ = IMEState::tornDown;
  switch (kind) {
    case TearDown::abort:
      emitCompletion(SessionResult{SessionResult::Aborted{id_}});
      break;
    case TearDown::fail:
      emitCompletion(SessionResult{SessionResult::Failed{id_, "", std::move(reason)}});
      break;
    case TearDown::focusLost: {
      if (const auto realized = fieldHolds_->get()) {
        const auto outcome = ime_model::IMEUndeliveredText::remainder(shownText, *realized);
        if (const auto* rest = outcome.as<ime_model::IMEUndeliveredText::OutcomeCases::surface>()) {
          services_.logs.write("SESSION: switched away id=" + shortID(id_) + "; a field holds " + std::to_string(*realized) +
                               " of " + std::to_string(StableWordFreezer::utf16Length(shownText)) + ", the other " +
                               std::to_string(StableWordFreezer::utf16Length(rest->text)) + " kept for the user");
          keepForUser(rest->text);
        }
      }
      emitCompletion(SessionResult{SessionResult::Cancelled{id_, shownText}});
      break;
    }
  }
}

Async<void> Session::terminatePipelines(bool cancelTasks) {
  co_await enter();
  auto self = shared_from_this();
  if (auto* origin = std::get_if<capture::CaptureOrigin::Continuation>(&captureOrigin_.value)) origin->handoff->pipeline->finish();
  services_.audioEngine->stopCapture(id_);
  if (ch1_) ch1_->finish();
  if (ch2_) ch2_->finish();
  if (auto open = asrSessionRef_->take()) co_await services_.transcriptionService->abandonSession(*open);
  if (meterTask_) meterTask_->cancel();
  if (injectionTask_) injectionTask_->cancel();
  if (cancelTasks) {
    for (auto* task : {&captureTask_, &asrTask_, &consumerTask_}) {
      if (*task) (*task)->cancel();
    }
  }
  // Taken out before the awaits, so that an operation running meanwhile finds them gone. The meter
  // and the injection are awaited too: once this returns, nothing of the session runs on.
  std::optional<platform::async::Task<void>> tasks[] = {
      std::exchange(captureTask_, std::nullopt), std::exchange(asrTask_, std::nullopt),
      std::exchange(consumerTask_, std::nullopt), std::exchange(meterTask_, std::nullopt),
      std::exchange(injectionTask_, std::nullopt)};
  for (auto& task : tasks) {
    if (task) co_await task->value();
  }
}

Async<void> Session::requestSubmit() {
  co_await enter();
  if (didComplete_) co_return;
  auto self = shared_from_this();
  services_.logs.write("SESSION: requestSubmit id=" + shortID(id_) + " — folding submit into route terminal");
  submitRequested_ = true;
  co_await textPresentation_->setSubmitPending(true);
  if (inFlightCommitOperationID_) co_await textPresentation_->upgradeSubmit(*inFlightCommitOperationID_, id_);
}

Async<bool> Session::keepUnsentCommit() {
  co_await enter();
  auto self = shared_from_this();
  const std::string ending = diag_->snapshot().ending;
  if (didComplete_ || (ending != "commit" && ending != "commit+submit")) co_return false;
  if (ime_ == IMEState::committed && !inFlightCommitOperationID_) co_return false;
  // A commit waiting for an input method that went away before it was sent: taken back, so that
  // a returning input method does not type it after the text was kept here.
  if (inFlightCommitOperationID_ && !co_await textPresentation_->withdrawUnsentCommit(*inFlightCommitOperationID_)) {
    co_return false;
  }
  const std::string shown = textSnapshot_->get().text;
  const auto outcome = ime_model::IMEUndeliveredText::remainder(shown, fieldHolds_->get().value_or(0));
  const auto* rest = outcome.as<ime_model::IMEUndeliveredText::OutcomeCases::surface>();
  if (!rest) co_return false;
  services_.logs.write("SESSION: commit never sent id=" + shortID(id_) + " len=" +
                       std::to_string(StableWordFreezer::utf16Length(rest->text)) + ": kept for the user");
  undeliveredKept_ = true;
  keepForUser(rest->text);
  co_return true;
}

Async<void> Session::setAbandonRouteOnCancel(bool abandon) {
  co_await enter();
  abandonRouteOnCancel_ = abandon;
}

}  // namespace tamsel::app::coordination
