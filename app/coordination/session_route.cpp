// Session: the route to the input method (activation, the release of a held continuation and its
// waiters) and the level meter.
#include <chrono>

#include "app/coordination/session.h"
#include "platform/async/sleep.h"

namespace tamsel::app::coordination {

using platform::async::Async;

namespace {

// Sends the field's text around the caret; none sends two empty texts and no caret. Not a
// coroutine itself: GCC 12 mishandles temporaries of conditional expressions inside coroutines.
Async<void> sendInsertionContext(bridge::TextPresentation& presentation, const std::optional<field::InsertionContext>& context) {
  if (!context) return presentation.setInsertionContext("", "", std::nullopt);
  return presentation.setInsertionContext(context->before, context->after, context->caretUTF16);
}

}  // namespace

Async<std::string> Session::sendIMERoute(std::optional<field::InsertionContext> context) {
  co_await enter();
  const capture::LiveText shown = textSnapshot_->get();
  const bool draining = capture_ == CaptureState::draining;
  const std::uint32_t budget = animationBudgetMs_;
  std::string bound;
  if (draining) {
    bound = co_await textPresentation_->setPhase(common::ImePhase::finalizing, id_);
  } else {
    co_await sendInsertionContext(*textPresentation_, context);
    bound = co_await textPresentation_->setPhase(common::ImePhase::dictating, id_);
    // The gate needs the bound client, so the decision is made here, once per session.
    if (!leftContextDecision_ && services_.contextWanted && services_.contextWanted() && services_.decideLeftContext) {
      auto decision = co_await services_.decideLeftContext(context, bound);
      if (!leftContextDecision_) leftContextDecision_ = std::move(decision);
    }
  }
  co_await textPresentation_->setMarkedText(shown, budget);
  co_return bound;
}

Async<std::optional<std::string>> Session::routeDidBecomeActive(std::optional<field::InsertionContext> context) {
  co_await enter();
  auto self = shared_from_this();
  if (presentationHeld_) {
    services_.logs.write("SESSION: route activation ignored id=" + shortID(id_) +
                         " — continuation still held behind its predecessor");
    co_return std::nullopt;
  }
  if (ime_ != IMEState::inactive && ime_ != IMEState::activating) co_return std::nullopt;
  // A session being torn down closes its route (or never had one): a route sent now would leave the
  // input method dictating for a session that is gone.
  if (tearingDown_) co_return std::nullopt;
  ime_ = IMEState::active;
  if (!shouldRenderMarkedText_) co_return std::nullopt;
  co_return co_await sendIMERoute(std::move(context));
}

Async<void> Session::routeDidBecomeInactive() {
  co_await enter();
  auto self = shared_from_this();
  if (ime_ == IMEState::activating || ime_ == IMEState::active) ime_ = IMEState::inactive;
}

Async<std::optional<std::string>> Session::releasePresentation(std::optional<field::InsertionContext> context) {
  co_await enter();
  auto self = shared_from_this();
  if (!presentationHeld_ || releasingPresentation_ || (ime_ != IMEState::inactive && ime_ != IMEState::activating)) {
    co_return std::nullopt;
  }
  releasingPresentation_ = true;
  mayOwnRoute_ = true;
  ime_ = IMEState::active;
  // The route send skips the insertion context while draining; a released route still needs it.
  if (capture_ == CaptureState::draining) {
    co_await sendInsertionContext(*textPresentation_, context);
  }
  const capture::LiveText sent = textSnapshot_->get();
  const bool drainingAtSend = capture_ == CaptureState::draining;
  const std::string bound = co_await sendIMERoute(context);
  presentationHeld_ = false;
  releasingPresentation_ = false;
  if (capture_ == CaptureState::draining && !drainingAtSend) {
    co_await textPresentation_->setPhase(common::ImePhase::finalizing, id_);
  }
  if (capture_ == CaptureState::buffering) startMeter();
  // What changed during the sends is sent again.
  const capture::LiveText latest = textSnapshot_->get();
  if (latest != sent && shouldRenderMarkedText_) co_await textPresentation_->setMarkedText(latest, animationBudgetMs_);
  if (!latest.text.empty() && !didSendNonEmptyMarkedText_) {
    didSendNonEmptyMarkedText_ = true;
    if (onFirstNonEmptyMarkedText_) onFirstNonEmptyMarkedText_(id_);
  }
  resolvePresentationHold(true);
  co_return bound;
}

Async<bool> Session::waitForPresentationRelease() {
  co_await enter();
  if (!presentationHeld_) co_return true;
  co_return co_await platform::async::withCheckedContinuation<bool>(
      [this](platform::async::CheckedContinuation<bool> waiter) { presentationReleaseWaiters_.add(std::move(waiter)); });
}

void Session::resolvePresentationHold(bool released) { presentationReleaseWaiters_.resumeAll(released); }

void Session::startMeter() {
  if (meterTask_ || tearingDown_) return;
  meterTask_ = platform::async::detached(
      [presentation = textPresentation_, engine = services_.audioEngine, clock = services_.clock]() -> Async<void> {
        while (!platform::async::isCancelled()) {
          co_await presentation->setAudioLevel(engine->currentLevel());
          (void)co_await platform::async::sleep(std::chrono::milliseconds(33), *clock);  // a cancelled sleep ends the loop
        }
      });
}

}  // namespace tamsel::app::coordination
