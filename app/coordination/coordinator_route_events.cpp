// ResidentDictationCoordinator as the socket server's delegate: a dictation survives the input
// method's reconnect (its presentation parks, the next attach sends the route again), commits
// through a leaving input method, lets a late attach claim an unbound route, follows a listening
// dictation to the newly active client, ends or aborts when the focus leaves or the user types, and
// posts the route-bound Return. A continuation still held behind its predecessor is left alone.
#include "app/coordination/resident_coordinator.h"
#include "app/coordination/setup_presentation.h"
#include "common/route_bound_return.h"

namespace tamsel::app::coordination {

using platform::async::Async;
using Case = HotkeyState<std::shared_ptr<Session>>::Case;

namespace {

std::string bundleOf(const std::optional<TargetApp>& target) {
  return target && target->bundleID && !target->bundleID->empty() ? *target->bundleID : "-";
}

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

ResidentDictationCoordinator::SessionRef ResidentDictationCoordinator::imeRouteSession() const {
  if (!conversePredecessors_.empty()) return conversePredecessors_.front();
  if (const auto live = hotkeyState_.session()) return *live;
  return finalizingSession_;
}

void ResidentDictationCoordinator::updateRouteState(const platform::Uuid& id, SessionRouteState state) {
  sessionPresentations_.update(id, [state](SessionPresentation& presentation) { presentation.routeState = state; });
}

void ResidentDictationCoordinator::reactivateRoute(const SessionRef& session, std::optional<std::int32_t> pid) {
  runAuxiliary([weak = weak_from_this(), session, pid]() -> Async<void> {
    std::optional<field::InsertionContext> insertion;
    if (auto self = weak.lock()) {
      auto reading = self->readFieldWithin(pid);
      if (auto field = co_await reading) insertion = std::move(field->context);
    }
    const auto bound = co_await session->routeDidBecomeActive(insertion);
    auto self = weak.lock();
    if (self && bound && !bound->empty()) self->updateRouteState(session->id(), SessionRouteState::active);
  });
}

void ResidentDictationCoordinator::handleIMEDisconnected() {
  const SessionRef route = imeRouteSession();
  if (!route || heldContinuations_.contains(route->id())) return;
  info("tamselInput disconnected; retaining inference and presentation state");
  updateRouteState(route->id(), SessionRouteState::parked);
  runAuxiliary([route]() -> Async<void> { co_await route->routeDidBecomeInactive(); });
}

void ResidentDictationCoordinator::handleIMEGoingAway(std::uint32_t graceMs) {
  const std::string nothing = "IME GOODBYE: no live dictation on the input method; nothing to finish";
  const auto live = hotkeyState_.session();
  const SessionRef route = imeRouteSession();
  if (!live || !route || route->id() != (*live)->id() || heldContinuations_.contains(route->id()) ||
      (route->textPresentation() && SetupPresentation::is(*route->textPresentation()))) {
    text(nothing);
    return;
  }
  const SessionRef session = *live;
  std::optional<std::int32_t> front;
  if (auto app = setup_.workspace.frontmostApplication()) front = app->processIdentifier;
  if (!targetApp_ || !targetApp_->pid || targetApp_->pid == front) {
    text("IME GOODBYE: committing session=" + shortID(session->id()) + " through the leaving input method (grace " +
         std::to_string(graceMs) + " ms)");
    beginFinalizing(session, false);
    scheduleEnd(session, SessionEndAction::commit(false));
    return;
  }
  text("IME GOODBYE: session=" + shortID(session->id()) + " target not in front; nothing to commit through the leaving input method");
}

void ResidentDictationCoordinator::handleIMESessionStarted() {
  const SessionRef route = imeRouteSession();
  if (!route || heldContinuations_.contains(route->id()) || !targetApp_) return;
  if (unclaimedRoutes_.erase(route->id())) {
    text("IME ROUTE: claimed late session=" + shortID(route->id()) + ": a field in " + bundleOf(targetApp_) +
         " activated and Tamsel Input replayed the dictation there");
    updateRouteState(route->id(), SessionRouteState::active);
  }
  reactivateRoute(route, targetApp_->pid);
}

void ResidentDictationCoordinator::handleIMEClientActivated() {
  if (!listening_ || hotkeyState_.which() != Case::locked) return;
  const SessionRef session = *hotkeyState_.session();
  const SessionRef route = imeRouteSession();
  if (!route || route->id() != session->id() || heldContinuations_.contains(session->id())) return;
  targetApp_ = frontmostTarget();
  text("LISTEN retarget session=" + shortID(session->id()) + " target=" + bundleOf(targetApp_));
  const std::optional<std::int32_t> pid = targetApp_->pid;
  runAuxiliary([weak = weak_from_this(), session, pid]() -> Async<void> {
    co_await session->routeDidBecomeInactive();
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->setup_.main.enter();
    // Read after the route went inactive, for the client now in front, off the main actor.
    std::optional<field::InsertionContext> context;
    {
      auto reading = self->readFieldWithin(pid);
      if (auto field = co_await reading) context = std::move(field->context);
    }
    self.reset();
    const auto bound = co_await session->routeDidBecomeActive(context);
    if (auto again = weak.lock(); again && bound && !bound->empty()) again->updateRouteState(session->id(), SessionRouteState::active);
  });
}

void ResidentDictationCoordinator::handleIMEContextLost(bool hadMarkedText, std::optional<std::int64_t> realizedUTF16) {
  const SessionRef route = imeRouteSession();
  if (!route || heldContinuations_.contains(route->id())) return;
  route->fieldHolds()->set(realizedUTF16 ? realizedUTF16 : hadMarkedText ? std::nullopt : std::optional<std::int64_t>(0));
  const auto live = hotkeyState_.session();
  if (live && (*live)->id() != route->id()) (*live)->fieldHolds()->set(std::optional<std::int64_t>(0));
  if (listening_) {
    // A listening dictation follows the focus: the shown text stays where it is and the dictation
    // goes on in a continuation for the field now focused.
    if (hotkeyState_.which() == Case::locked && (*live)->id() == route->id()) {
      follow(route, std::string("context-lost hadMarkedText=") + flag(hadMarkedText));
    } else {
      text("LISTEN context lost for finishing session=" + shortID(route->id()) + " hadMarkedText=" + flag(hadMarkedText) +
           ": text committed in place");
    }
    return;
  }
  if (!live) {
    text("DICTATE focus left the target of finishing session=" + shortID(route->id()) + " hadMarkedText=" +
         flag(hadMarkedText) + ": shown text committed in place; it completes without a Return");
    return;
  }
  const SessionRef session = *live;
  text("DICTATE focus left the target session=" + shortID(session->id()) + " routeSession=" + shortID(route->id()) +
       " hadMarkedText=" + flag(hadMarkedText) + ": shown text committed in place, dictation ended");
  if (preferences_.soundEffectsEnabled) setup_.cues.commit();
  beginTerminating(session, false);
  scheduleEnd(session, SessionEndAction::endAfterFocusLoss());
}

void ResidentDictationCoordinator::handleIMEUserTyped() {
  const auto live = hotkeyState_.session();
  if (!live) return;
  // Typing aborts the dictation; a listening one follows the user instead.
  const SessionRef session = *live;
  if (listening_ && hotkeyState_.which() == Case::locked) {
    const SessionRef route = imeRouteSession();
    if (route && route->id() == session->id()) {
      follow(session, "typed");
      return;
    }
  }
  beginTerminating(session, false);
  scheduleEnd(session, SessionEndAction::abort());
}

void ResidentDictationCoordinator::startPresentationObservation(const SessionRef& session) {
  presentationObservation_.start(session->id(), session->targetApp());
}

// The input method's marked-text rectangle: taken for the route session of the target application
// (an empty reported identifier is accepted), never for this application or a held continuation.
void ResidentDictationCoordinator::handleIMECompositionRect(const bridge::CompositionRectangle& rect,
                                                            const std::string& bundleID) {
  if (targetApp_ && targetApp_->pid && *targetApp_->pid == setup_.processIdentifier) return;
  const SessionRef route = imeRouteSession();
  if (!route || heldContinuations_.contains(route->id())) return;
  if (!targetApp_) return;
  if (targetApp_->bundleID && !bundleID.empty() && bundleID != *targetApp_->bundleID) return;
  presentationObservation_.acceptCompositionRect(route->id(), {rect.x, rect.y, rect.width, rect.height});
}

void ResidentDictationCoordinator::handleIMESubmitKey() {
  const auto live = hotkeyState_.session();
  if (!live) return;
  const SessionRef session = *live;
  beginFinalizing(session, true);
  scheduleEnd(session, SessionEndAction::commit(true));
}

void ResidentDictationCoordinator::handleIMECancelKey() {
  const auto live = hotkeyState_.session();
  if (!live) return;
  const SessionRef session = *live;
  beginTerminating(session, false);
  scheduleEnd(session, SessionEndAction::cancel());
}

bool ResidentDictationCoordinator::handleIMERouteReturnAuthorized(const platform::Uuid& operationID) {
  bool refuse = !targetApp_;
  if (!refuse && targetApp_->pid) {
    const auto front = setup_.workspace.frontmostApplication();
    refuse = !front || front->processIdentifier != *targetApp_->pid;
  }
  if (refuse) {
    setup_.logs.error("Refusing route-authorized Return after target focus changed operation=" + operationID.uuidString());
    return false;
  }
  if (!setup_.eventTaps) return false;
  const auto events = platform::event_tap::returnKeyEvents(common::tamselRouteBoundReturnEventUserData(operationID), 0);
  info("Posting IME-authorized Return operation=" + operationID.uuidString());
  for (const auto& event : events)
    if (!setup_.eventTaps->post(event)) return false;
  return true;
}

void ResidentDictationCoordinator::handleIMETerminalUncertain(const platform::Uuid& operationID,
                                                              protocol::TamselIMETerminalOperation operation) {
  const auto name = protocol::EnumText<protocol::TamselIMETerminalOperation>::names[static_cast<std::size_t>(operation)];
  setup_.logs.error("tamselInput terminal operation uncertain operation=" + std::string(name) + " id=" +
                    operationID.uuidString() + "; refusing replay");
}

}  // namespace tamsel::app::coordination
