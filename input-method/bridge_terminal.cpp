// Terminal operations: the application's commit, clear and abandon of a route, the hold of a commit
// for a route still waiting for a client, the client's own commit, and the user typing into a route.
#include "input-method/bridge.h"
#include "input-method/bridge_helpers.h"

namespace tamsel::input_method {

using platform::input_method_kit::NSNotFound;
using Status = protocol::TamselIMERouteCompletionReplyStatus;

Bridge::TerminalDisposition Bridge::commitText(const std::string& text, const platform::Uuid& operationID,
                                               const platform::Uuid& routeID, bool submit, std::uint32_t returnDelayMs) {
  const auto client = currentClientID();
  if (isIdle()) {
    return holdCommit(text, operationID, routeID, submit, returnDelayMs);
  }
  auto* found = live();
  if (!found || found->routeID != routeID) return TerminalDisposition::rejected();
  LiveRoute route = *found;
  auto rest = uncommitted(finalShape(text, route), route);
  PendingTerminalAction action{rest, submit, returnDelayMs};
  if (!requestTerminal(action, route, operationID)) return TerminalDisposition::rejected();
  if (!isStickyRouteAvailable()) return unreachableTerminal(route, operationID);
  surroundings_.log("🟢 commitText applying textLen=" + std::to_string(utf16Length(rest)) + " client=" + client +
                    " sticky=" + route.stickyClientID);
  clearLayoutGeometryPlaceholder("dictation stopped");
  stopTextAnimation();
  bool delivered = rest.empty() ? deliverClearMarkedText(&route) : deliverCommitText(rest, &route);
  if (delivered) return TerminalDisposition::accepted(terminalDidApply(action, route, operationID));
  surroundings_.log("🟠 commitText postcondition failed; abandoning route and rejecting terminal");
  abandonRouteState(true);
  return TerminalDisposition::rejected();
}

Bridge::TerminalDisposition Bridge::holdCommit(const std::string& text, const platform::Uuid& operationID, const platform::Uuid& routeID,
                        bool submit, std::uint32_t returnDelayMs) {
  auto actions = routeWait_.handle(
      {ime_model::IMERouteWaitEvent::terminal{routeID, {operationID, text, submit, returnDelayMs}}});
  for (const auto& action : actions) {
    if (action.as<ime_model::IMERouteWaitAction::rejectTerminal>()) {
      surroundings_.log("🟠 commitText rejected textLen=" + std::to_string(utf16Length(text)) +
                        " client=" + currentClientID() + " state=idle");
      return TerminalDisposition::rejected();
    }
  }
  for (const auto& action : actions) {
    const auto* hold = action.as<ime_model::IMERouteWaitAction::holdTerminal>();
    if (!hold) continue;
    const auto route = shortID(routeID.uuidString());
    const auto grace = std::to_string(hold->graceMs);
    surroundings_.log("⏳ commitText held textLen=" + std::to_string(utf16Length(text)) + " route=" + route +
                      ": no client yet; up to " + grace + " ms for one in its app");
    auto held = hold->operationID;
    startTask(heldTerminalExpiry_, std::chrono::milliseconds(hold->graceMs), [this, route, grace, held] {
      surroundings_.log("🟠 commitText held for route=" + route + " found no client in " + grace +
                        " ms: refused, the app keeps the text");
      applyWaitActions(routeWait_.handle({ime_model::IMERouteWaitEvent::holdExpired{held}}));
    });
  }
  return TerminalDisposition::deferred();
}

bool Bridge::requestTerminal(const PendingTerminalAction& action, const LiveRoute& route,
                             const platform::Uuid& operationID) {
  ime_model::IMERouteTerminalOperation operation{
      operationID, {route.routeID}, ime_model::IMERouteTerminalIntent::commit{action.text, action.submit}};
  return containsAction<ime_model::IMERouteAction::applyTerminal>(
      lifecycle_.handle({ime_model::IMERouteEvent::terminalRequested{operation}}));
}

std::optional<Status> Bridge::terminalDidApply(const PendingTerminalAction& action, const LiveRoute& route,
                                               const platform::Uuid& operationID) {
  auto attachment = route.attachment();
  bool exact = exactReturnAttachmentIsFrontmost(attachment, controller_);
  auto actions = lifecycle_.handle({ime_model::IMERouteEvent::terminalApplied{operationID, exact}});
  if (!action.submit) {
    state_ = PendingSubmitDecisionRoute{attachment, route.stickyClientID, operationID, 0, action.returnDelayMs};
    return std::nullopt;
  }
  return beginPendingReturn(attachment, route.stickyClientID, operationID, 0, action.returnDelayMs, actions);
}

Bridge::TerminalDisposition Bridge::unreachableTerminal(const LiveRoute& route, std::optional<platform::Uuid> operationID) {
  surroundings_.log("🟠 terminal operation=" + (operationID ? operationID->uuidString() : std::string("none")) +
                    " for route=" + shortID(route.routeID.uuidString()) + " whose field is out of reach (sticky=" +
                    route.stickyClientID + " current=" + currentClientID() + "); dropping the route");
  abandonRouteState(true);
  return TerminalDisposition::rejected();
}

void Bridge::abandonRouteState(bool updateLifecycle) {
  std::optional<platform::Uuid> routeID = latestRouteID_;
  if (const auto* route = std::get_if<LiveRoute>(&state_)) routeID = route->routeID;
  if (const auto* decision = std::get_if<PendingSubmitDecisionRoute>(&state_)) routeID = decision->attachment.routeID.rawValue;
  if (const auto* ret = std::get_if<PendingReturnRoute>(&state_)) routeID = ret->attachment.routeID.rawValue;
  if (updateLifecycle && routeID) {
    bool matched = false;
    for (const auto& action : lifecycle_.handle({ime_model::IMERouteEvent::abortCurrentRoute{}})) {
      const auto* abandon = action.as<ime_model::IMERouteAction::abandon>();
      matched |= abandon && abandon->routeID.rawValue == *routeID;
    }
    if (!matched) {
      surroundings_.log("🟠 local route abort found no matching lifecycle route=" + routeID->uuidString());
      return;
    }
  }
  endRoute();
  rechoose();
}

Bridge::TerminalDisposition Bridge::stopDictating(std::optional<platform::Uuid> operationID,
                                                  std::optional<platform::Uuid> routeID) {
  clearPendingInsertion();
  if (isIdle()) {
    if (routeID) applyWaitActions(routeWait_.handle({ime_model::IMERouteWaitEvent::routeEnded{*routeID}}));
    surroundings_.log("⏭️ stopDictating ignored client=" + currentClientID() + " state=idle");
    return TerminalDisposition::accepted();
  }
  auto* found = live();
  if (!found || (routeID && *routeID != found->routeID)) return TerminalDisposition::rejected();
  LiveRoute route = *found;
  if (!isStickyRouteAvailable()) return unreachableTerminal(route, operationID);
  surroundings_.log("🟢 stopDictating clearing live route client=" + currentClientID());
  clearLayoutGeometryPlaceholder("dictation stopped");
  stopTextAnimation();
  if (deliverClearMarkedText(&route)) {
    state_ = IdleRoute{};
    clearLayoutGeometryPlaceholder("dictation stopped");
    stopTextAnimation();
    rechoose();
    return TerminalDisposition::accepted();
  }
  surroundings_.log("🟠 stopDictating postcondition failed; abandoning route and rejecting terminal");
  abandonRouteState(true);
  return TerminalDisposition::rejected();
}

Bridge::TerminalDisposition Bridge::abandonRoute(const platform::Uuid& operationID, const platform::Uuid& routeID,
                                                 const std::optional<protocol::TamselIMESupersededDecision>& superseded) {
  const auto operation = operationID.uuidString();
  const auto route = shortID(routeID.uuidString());
  if (isIdle()) {
    if (switchedAwayRouteID_ == routeID) {
      surroundings_.log("🟠 abandonRoute operation=" + operation + " route=" + route +
                        " already ended on a switch to another app");
      return TerminalDisposition::accepted();
    }
    if (routeWait_.waitingRouteID() == routeID) {
      applyWaitActions(routeWait_.handle({ime_model::IMERouteWaitEvent::routeEnded{routeID}}));
      surroundings_.log("🟠 abandonRoute operation=" + operation + " route=" + route +
                        " was waiting for a client: ended, nothing was shown");
      return TerminalDisposition::accepted();
    }
  }
  surroundings_.log("🟠 abandonRoute operation=" + operation + " state=" + std::string(routeStateName(state_)));
  std::optional<ime_model::IMERouteSupersededDecision> decision;
  if (superseded) decision = ime_model::IMERouteSupersededDecision{superseded->operationID, superseded->decisionRevision};
  auto actions = lifecycle_.handle({ime_model::IMERouteEvent::abandon{{routeID}, decision}});
  if (containsAction<ime_model::IMERouteAction::abandon>(actions)) {
    // Nothing further is committed, and no one owns the provisional text any more: take it away
    // rather than leave marked text behind in the field.
    if (const auto* route = live(); route && isStickyRouteAvailable()) {
      stopTextAnimation();
      auto abandoned = *route;
      deliverClearMarkedText(&abandoned);
    }
    abandonRouteState(false);
    return TerminalDisposition::accepted();
  }
  surroundings_.log("🟠 abandonRoute rejected operation=" + operation + " route=" + routeID.uuidString() +
                    " superseded=" + (superseded ? superseded->operationID.uuidString() : std::string("none")));
  return TerminalDisposition::rejected();
}

Bridge::DeactivationEvent Bridge::commitComposition(const ControllerHandle& controller) {
  auto* route = live();
  if (!route) return DeactivationEvent::none;
  if (controller->clientID() != route->stickyClientID) {
    surroundings_.log("🚫 commitComposition ignored client=" + controller->clientID() + " sticky=" + route->stickyClientID);
    return DeactivationEvent::none;
  }
  fieldVanished(*route, currentClient(), "commitComposition client=" + controller->clientID(), true);
  return DeactivationEvent::none;
}

bool Bridge::userTookOver(const ControllerHandle& controller) {
  auto* route = live();
  if (!route || controller_ != controller || controller->clientID() != route->stickyClientID) return false;
  clearLayoutGeometryPlaceholder("dictation stopped");
  stopTextAnimation();
  route->animator->revealAll();
  auto shown = utf16(route->animator->displayedText());
  if (controller->client) controller->client->insertText(shown, {NSNotFound, 0});
  surroundings_.log("🟠 user typed into a live route: shown text committed, route retired committedLen=" +
                    std::to_string(shown.size()));
  lifecycle_.handle({ime_model::IMERouteEvent::abortCurrentRoute{}});
  state_ = IdleRoute{};
  cancel(returnTask_);
  routeRetired_ = true;
  rechoose();
  return true;
}

}  // namespace tamsel::input_method
