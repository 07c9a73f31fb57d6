#include "ime-model/route/route_wait.h"

#include <algorithm>

#include "ime-model/text/unicode_text.h"

namespace tamsel::ime_model {
namespace {

using WaitAction = IMERouteWaitAction;
using WaitEvent = IMERouteWaitEvent;
using WaitState = IMERouteWait::State;

// A process identifier below 1 is no usable process.
bool usable(std::optional<std::int32_t> processIdentifier) { return processIdentifier && *processIdentifier >= 1; }

}  // namespace

std::optional<Uuid> IMERouteWait::waitingRouteID() const {
  if (const auto* waiting = state_.as<WaitState::waiting>()) return waiting->route.routeID;
  return std::nullopt;
}

std::vector<IMERouteWaitAction> IMERouteWait::endWaiting(std::optional<Uuid> unless, std::optional<Uuid> only) {
  const auto* waiting = state_.as<WaitState::waiting>();
  if (waiting == nullptr) return {};
  if (unless && *unless == waiting->route.routeID) return {};
  if (only && *only != waiting->route.routeID) return {};
  std::optional<IMEHeldTerminal> held = waiting->held;
  state_ = WaitState::idle{};
  if (held) return {WaitAction::rejectTerminal{held->operationID}};
  return {};
}

std::vector<IMERouteWaitAction> IMERouteWait::endForAppSwitch() {
  const auto* waiting = state_.as<WaitState::waiting>();
  if (waiting == nullptr) return {};
  const IMEWaitingRoute& route = waiting->route;
  std::vector<WaitAction> actions{
      WaitAction::endForAppSwitch{route.routeID, route.reachedField() ? route.realizedLength : 0}};
  if (waiting->held) actions.push_back(WaitAction::rejectTerminal{waiting->held->operationID});
  state_ = WaitState::idle{};
  return actions;
}

bool IMERouteWait::userSwitched(const IMEWaitingRoute& route, double at) const {
  // The input's process plays no part: any click or key press this close counts as the user's doing.
  if (!lastInput_) return false;
  double inputAt = lastInput_->at;
  return inputAt > route.startedAt && inputAt <= at + userSwitchToleranceSec && at - inputAt <= userSwitchWindowSec;
}

std::vector<IMERouteWaitAction> IMERouteWait::handle(const IMERouteWaitEvent& event) {
  auto* waiting = state_.as<WaitState::waiting>();

  if (const auto* claim = event.as<WaitEvent::claimFoundNoClient>()) {
    // Any waiting route ends first, also one of the same identifier.
    std::vector<WaitAction> actions = endWaiting(std::nullopt, std::nullopt);
    if (!usable(claim->frontmostProcessIdentifier)) {
      actions.push_back(WaitAction::blocked{claim->routeID});
      return actions;
    }
    IMEWaitingRoute route{.routeID = claim->routeID,
                          .targetProcessIdentifier = *claim->frontmostProcessIdentifier,
                          .phase = claim->phase,
                          .startedAt = claim->at};
    state_ = WaitState::waiting{std::move(route), std::nullopt};
    actions.push_back(WaitAction::wait{claim->routeID});
    return actions;
  }
  if (const auto* claimed = event.as<WaitEvent::otherRouteClaimed>()) return endWaiting(claimed->routeID, std::nullopt);
  if (const auto* phase = event.as<WaitEvent::phase>()) {
    if (waiting != nullptr && waiting->route.routeID == phase->routeID) waiting->route.phase = phase->newPhase;
    return {};
  }
  if (const auto* transcript = event.as<WaitEvent::transcript>()) {
    // Whatever route waits takes it: the caller sends transcripts only while no route is live.
    if (waiting != nullptr) {
      waiting->route.transcript = transcript->text;
      waiting->route.frozenLength = std::max<std::int64_t>(
          std::min(transcript->frozenLength, unicode::utf16Length(transcript->text)), 0);
    }
    return {};
  }
  if (const auto* submit = event.as<WaitEvent::submitPending>()) {
    if (waiting != nullptr) waiting->route.submitPending = submit->flag;
    return {};
  }
  if (const auto* activated = event.as<WaitEvent::activated>()) {
    if (waiting == nullptr || !usable(activated->processIdentifier)) return {};
    const IMEWaitingRoute& route = waiting->route;
    if (*activated->processIdentifier != route.targetProcessIdentifier || userSwitched(route, activated->at))
      return endForAppSwitch();
    WaitAction claim =
        WaitAction::claim{route, activated->controllerID, waiting->held, route.alreadyInField(activated->controllerID)};
    state_ = WaitState::idle{};
    return {claim};
  }
  if (const auto* vanished = event.as<WaitEvent::fieldVanished>()) {
    if (waiting != nullptr) return {};
    // The route waits first and is tested then: an end reports its own identifier and realized length.
    state_ = WaitState::waiting{vanished->route, std::nullopt};
    const auto& frontmost = vanished->frontmostProcessIdentifier;
    if ((usable(frontmost) && *frontmost != vanished->route.targetProcessIdentifier) ||
        userSwitched(vanished->route, vanished->at))
      return endForAppSwitch();
    return {WaitAction::wait{vanished->route.routeID}};
  }
  if (const auto* frontmost = event.as<WaitEvent::frontmostChanged>()) {
    if (waiting == nullptr || frontmost->processIdentifier < 1 ||
        frontmost->processIdentifier == waiting->route.targetProcessIdentifier)
      return {};
    return endForAppSwitch();
  }
  if (const auto* input = event.as<WaitEvent::userInput>()) {
    lastInput_ = IMEUserInput{input->processIdentifier, input->at};
    if (waiting != nullptr && usable(input->processIdentifier) &&
        *input->processIdentifier != waiting->route.targetProcessIdentifier && input->at > waiting->route.startedAt)
      return endForAppSwitch();
    return {};
  }
  if (const auto* terminal = event.as<WaitEvent::terminal>()) {
    const Uuid& operationID = terminal->heldTerminal.operationID;
    if (waiting == nullptr || waiting->route.routeID != terminal->routeID)
      return {WaitAction::rejectTerminal{operationID}};
    if (!waiting->held) {
      waiting->held = terminal->heldTerminal;
      return {WaitAction::holdTerminal{operationID, terminalGraceMs}};
    }
    if (waiting->held->operationID == operationID) return {};  // a repeat
    return {WaitAction::rejectTerminal{operationID}};          // the first held terminal stays
  }
  if (const auto* expired = event.as<WaitEvent::holdExpired>()) {
    if (waiting == nullptr || !waiting->held || waiting->held->operationID != expired->operationID) return {};
    state_ = WaitState::idle{};
    return {WaitAction::rejectTerminal{expired->operationID}};
  }
  if (const auto* ended = event.as<WaitEvent::routeEnded>()) return endWaiting(std::nullopt, ended->routeID);
  return endWaiting(std::nullopt, std::nullopt);  // connectionLost
}

}  // namespace tamsel::ime_model
