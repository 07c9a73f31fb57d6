// Session: the route's terminal operation. A commit is begun, its late-submit decision sealed and
// its submit resolved, in that order; a cancel clears (or abandons) the route. Every way the input
// method can fail ends in one completion, and text that reached no field is kept for the user.
#include "app/coordination/session.h"
#include "app/coordination/stable_word_freezer.h"
#include "ime-model/route/undelivered_text.h"

namespace tamsel::app::coordination {

using platform::async::Async;

namespace {
constexpr const char* routeFailure = "IME rejected or could not complete route-bound terminal operation";
}

Async<void> Session::finishIME(std::string text, capture::EndMode mode) {
  co_await enter();
  auto self = shared_from_this();
  const std::string id8 = shortID(id_);
  const std::string modeText(endModeText(mode));
  const bool cancel = mode.kind == capture::EndMode::Kind::cancel;
  if (capture_ == CaptureState::draining) co_await waitForFinalizationPresentation();
  // A tear-down that began meanwhile completes the session and closes (or never had) its route; a
  // commit begun now would reach the field after an abort, or twice when the watchdog kept the text.
  if (tearingDown_) {
    services_.logs.write("SESSION: finishIME id=" + id8 + " — torn down before its terminal operation");
    co_return;
  }

  if (presentationHeld_) {
    if (cancel && !releasingPresentation_) {
      services_.logs.write("SESSION: finishIME cancel id=" + id8 + " — continuation never claimed a route; nothing to clear");
      presentationHeld_ = false;
      resolvePresentationHold(false);
      shouldRenderMarkedText_ = false;
      ime_ = IMEState::cleared;
      emitCompletion(SessionResult{SessionResult::Cancelled{id_, text}});
      co_return;
    }
    services_.logs.write("SESSION: finishIME id=" + id8 + " mode=" + modeText +
                         " waiting for the predecessor's Return before claiming the route");
    if (!co_await waitForPresentationRelease()) {
      services_.logs.write("SESSION: finishIME id=" + id8 + " — torn down before its route was claimed");
      co_return;  // the tear-down that gave up the hold completes the session
    }
  }

  services_.logs.write("SESSION: finishIME start id=" + id8 + " mode=" + modeText + " len=" +
                       std::to_string(StableWordFreezer::utf16Length(text)) + " ime=" + std::string(name(ime_)));
  shouldRenderMarkedText_ = false;

  if (cancel) {
    if (abandonRouteOnCancel_) {
      co_await textPresentation_->abandonRoute(id_);
    } else {
      co_await textPresentation_->clearMarkedText(id_);
    }
    ime_ = IMEState::cleared;
    emitCompletion(SessionResult{SessionResult::Cancelled{id_, text}});
    services_.logs.write("SESSION: finishIME done id=" + id8 + " ime=cleared");
    co_return;
  }

  const bool submit = mode.submit || submitRequested_;
  const platform::Uuid operation = platform::Uuid::random();
  inFlightCommitOperationID_ = operation;
  std::string sent = text;
  if (!text.empty() && !submit) sent += ' ';
  const std::uint32_t returnDelayMs = targetApp_.isTerminal() ? 200 : 50;
  journalAwaiting(text);
  if (awaitFocusReturn_) co_await awaitFocusReturn_(id_);
  const bool applied = co_await textPresentation_->beginCommitText(sent, operation, id_, submit, returnDelayMs);
  if (applied) forgetAwaiting();
  ime_ = IMEState::committed;
  std::optional<bool> sealed;
  if (sealLateSubmitDecision_) sealed = co_await sealLateSubmitDecision_(id_, submit);
  if (applied && sealed) {
    const bool resolved = co_await textPresentation_->resolveSubmit(operation, id_, submit || *sealed);
    const bool submitted = submit || *sealed || submitRequested_;  // a Return while the commit was in flight counts
    inFlightCommitOperationID_.reset();
    if (resolved) {
      emitCompletion(SessionResult{SessionResult::Committed{id_, text, submitted, correctionOutputRef_->get(), segmentsRef_->get()}});
      services_.logs.write("SESSION: finishIME done id=" + id8 + " ime=" + std::string(name(ime_)));
      co_return;
    }
  }
  inFlightCommitOperationID_.reset();

  services_.logs.write("SESSION: route terminal failed to complete; explicitly abandoning id=" + id8 +
                       " operation=" + operation.uuidString());
  ime_model::IMEUndeliveredText::Outcome outcome = ime_model::IMEUndeliveredText::outcome(true, text);
  if (!applied) outcome = ime_model::IMEUndeliveredText::remainder(text, fieldHolds_->get().value_or(0));
  if (const auto* rest = outcome.as<ime_model::IMEUndeliveredText::OutcomeCases::surface>(); rest && !undeliveredKept_) {
    services_.logs.write("SESSION: text reached no field id=" + id8 + " len=" +
                         std::to_string(StableWordFreezer::utf16Length(rest->text)) + ": kept for the user");
    keepForUser(rest->text);
  }
  co_await textPresentation_->abandonRoute(id_);
  emitCompletion(SessionResult{SessionResult::Failed{id_, text, routeFailure}});
}

void Session::journalAwaiting(const std::string& text) {
  if (!services_.journal || keptForUser_ || journaled_ == text) return;
  if (text.empty()) {
    forgetAwaiting();
    return;
  }
  if (!services_.journal->write(id_, noticeName(targetApp_), text)) return;
  // Once, after the first write: from here on a kill leaves the text for the next start.
  if (!journaled_) services_.logs.write("SESSION: text awaiting delivery id=" + shortID(id_) + " kept on disk");
  journaled_ = text;
}

void Session::forgetAwaiting() {
  if (!journaled_) return;
  journaled_.reset();
  services_.journal->remove(id_);
}

void Session::keepForUser(const std::string& text) {
  keptForUser_ = true;
  if (onUndelivered_) onUndelivered_(text);
}

}  // namespace tamsel::app::coordination
