// The Bridge's reactions around the route: controller activation and deactivation, a vanished
// field, the user's clicks and keys, the loss of the application link and the shutdown.
#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "input-method/bridge.h"
#include "input-method/bridge_helpers.h"

namespace tamsel::input_method {

using platform::input_method_kit::NSNotFound;
using platform::input_method_kit::TextRange;

namespace {

// The proxy's dynamic class: C++ keeps no chain of base classes, and every proxy implements the one
// text client interface.
std::string proxyClassChain(const platform::input_method_kit::IMKTextInput& client) {
  const char* mangled = typeid(client).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

// What the proxy stands for: the field it reaches and its application.
std::string proxyDescription(const platform::input_method_kit::IMKTextInput& client) {
  auto bundle = client.bundleIdentifier();
  return "field=" + std::to_string(client.uniqueClientIdentifier()) + ", app=" + bundle.value_or("nil");
}

}  // namespace

Bridge::ActivationEvent Bridge::activate(const ControllerHandle& controller, std::optional<std::int32_t> pid) {
  ++activationOrder_;
  activeControllers_[controller.get()] = {controller, pid, activationOrder_, linkGeneration_};
  const auto client = controller->clientID();
  if (controller->client) {
    surroundings_.log("ACTIVATE client proxy classes=" + proxyClassChain(*controller->client));
    if (!loggedProxyIvars_) {
      loggedProxyIvars_ = true;
      surroundings_.log("ACTIVATE client proxy wraps: " + proxyDescription(*controller->client));
    }
  }
  if (isIdle()) {
    rechoose();
    auto at = now();
    logInputTiming("activate", client, pid, at);
    auto actions = routeWait_.handle({ime_model::IMERouteWaitEvent::activated{{controller->routeIdentity}, pid, at}});
    bool claimed = false;
    for (const auto& action : actions) {
      if (const auto* claim = action.as<ime_model::IMERouteWaitAction::claim>()) {
        claimWaitingRoute(claim->route, controller, pid, claim->heldTerminal, claim->alreadyInField);
        claimed = true;
      } else {
        applyWaitActions({action});
      }
    }
    if (claimed) return ActivationEvent::claimedWaitingRoute;
    surroundings_.log("🟢 ACTIVATE idle pid=" + pidText(pid, "nil") + " client=" + client + " candidates=" +
                      std::to_string(activeControllers_.size()) + " waiting for sticky owner");
    return ActivationEvent::none;
  }
  if (auto* route = live()) {
    if (route->stickyClientID == client) {
      controller_ = controller;
      auto phase = presentationPhaseOf(*route->animator) == ime_model::IMERoutePresentationPhase::finalizing ? "finalizing"
                                                                                                : "dictating";
      surroundings_.log("🟡 ACTIVATE sticky restored pid=" + pidText(pid, "nil") + " client=" + client +
                        " phase=" + phase + " replaying display");
      renderCurrentDisplay({NSNotFound, 0});
      ensureAnimationRunning();
      return ActivationEvent::stickyRestored;
    }
    surroundings_.log("🚫 ACTIVATE ignored pid=" + pidText(pid, "nil") + " client=" + client +
                      " sticky=" + route->stickyClientID);
    return ActivationEvent::none;
  }
  if (auto* ret = std::get_if<PendingReturnRoute>(&state_)) {
    if (exactReturnAttachmentIsFrontmost(ret->attachment, controller)) {
      controller_ = controller;
      if (ret->delayElapsed) requestRouteBoundReturn(*ret);
    } else {
      surroundings_.log("🚫 ACTIVATE ignored for pending Return operation=" + ret->operationID.uuidString() +
                        " controller=" + client);
    }
    return ActivationEvent::none;
  }
  const auto& decision = std::get<PendingSubmitDecisionRoute>(state_);
  if (exactReturnAttachmentIsFrontmost(decision.attachment, controller)) controller_ = controller;
  return ActivationEvent::none;
}

Bridge::DeactivationEvent Bridge::deactivate(const ControllerHandle& controller) {
  const auto client = controller->clientID();
  const auto* entry = entryFor(controller);
  auto pid = entry ? entry->processIdentifier : std::nullopt;
  logInputTiming("deactivate", client, pid, now());
  activeControllers_.erase(controller.get());
  const bool current = controller_ == controller;
  if (isIdle()) {
    if (current) rechoose();
    surroundings_.log("⏭️ DEACTIVATE idle client=" + client);
  } else if (auto* ret = std::get_if<PendingReturnRoute>(&state_)) {
    if (ret->attachment.controllerID.rawValue == controller->routeIdentity) {
      if (current) rechoose();
      surroundings_.log("🟡 DEACTIVATE during route-bound Return operation=" + ret->operationID.uuidString() +
                        " delayElapsed=" + boolText(ret->delayElapsed));
    }
  } else if (auto* decision = std::get_if<PendingSubmitDecisionRoute>(&state_)) {
    if (decision->attachment.controllerID.rawValue == controller->routeIdentity && current) rechoose();
  } else if (auto* route = live()) {
    if (route->stickyClientID == client) {
      fieldVanished(*route, controller->client.get(), "deactivate client=" + client, false);
    } else {
      surroundings_.log("🚫 DEACTIVATE ignored client=" + client + " sticky=" + route->stickyClientID);
    }
  }
  return DeactivationEvent::none;
}

std::int64_t Bridge::shownLength(const LiveRoute& route) const { return utf16Length(route.animator->displayedText()); }

void Bridge::insertShown(const LiveRoute& route, TextRange range) {
  if (auto* client = currentClient()) client->insertText(utf16(route.animator->displayedText()), range);
}

void Bridge::fieldVanished(LiveRoute route, platform::input_method_kit::IMKTextInput* client,
                           const std::string& reason, bool clientMayHaveCommitted) {
  clearLayoutGeometryPlaceholder("dictation stopped");
  stopTextAnimation();
  TextRange clientMarked = client ? client->markedRange() : TextRange{NSNotFound, 0};
  bool clientHasMarked = clientMarked.location != NSNotFound && clientMarked.length > 0;
  route.animator->revealAll();
  auto shown = utf16(route.animator->displayedText());
  lifecycle_.handle({ime_model::IMERouteEvent::focusLost{}});
  std::int64_t committed = 0;
  if (clientMayHaveCommitted && !clientHasMarked && route.anchored) {
    committed = static_cast<std::int64_t>(shown.size());
  } else if (client) {
    if (route.markedLocation >= 0) {
      client->insertText(shown, {route.markedLocation, route.markedLength});
      committed = static_cast<std::int64_t>(shown.size());
    } else if (route.anchored && clientHasMarked) {
      client->insertText(shown, {NSNotFound, 0});
      committed = static_cast<std::int64_t>(shown.size());
    }
  }
  auto realized = std::min(committed + route.animator->committedLen(), utf16Length(route.animator->transcript()));
  std::optional<ime_model::IMEControllerID> source;
  if (realized >= 1) {
    source = ime_model::IMEControllerID{route.controllerID};
  } else if (route.priorSource) {
    source = route.priorSource;
    realized = route.priorRealized;
  }
  surroundings_.log("🟠 FIELD GONE " + reason + ": route=" + shortID(route.routeID.uuidString()) +
                    " committed shown text len=" + std::to_string(committed) + " realized=" + std::to_string(realized) +
                    " tracked=" + describeRange({route.markedLocation, route.markedLength}) +
                    " clientMarked=" + describeRange(clientMarked) + "; the route waits for a client in pid " +
                    std::to_string(route.target.processIdentifier));
  toIdleAndRechoose();
  ime_model::IMEWaitingRoute waiting{route.routeID,        route.target.processIdentifier,
                                     presentationPhaseOf(*route.animator), route.animator->transcript(),
                                     route.frozenLen,      route.submitPending,
                                     source,               realized,
                                     route.startedAt};
  applyWaitActions(
      routeWait_.handle({ime_model::IMERouteWaitEvent::fieldVanished{waiting, frontmostProcessIdentifier(), now()}}));
}

void Bridge::userInput(std::optional<std::int32_t> processIdentifier, double at, const std::string& kind) {
  auto lag = std::llround((now() - at) * 1000);
  if (kind == "click") surroundings_.log("USER INPUT click pid=" + pidText(processIdentifier, "?") + " lagMs=" + std::to_string(lag));
  applyWaitActions(routeWait_.handle({ime_model::IMERouteWaitEvent::userInput{processIdentifier, at}}));
}

void Bridge::endRoute() {
  state_ = IdleRoute{};
  cancel(returnTask_);
  routeRetired_ = true;
  clearLayoutGeometryPlaceholder("dictation stopped");
  stopTextAnimation();
}

void Bridge::appDisconnected() {
  ++linkGeneration_;
  applyWaitActions(routeWait_.handle({ime_model::IMERouteWaitEvent::connectionLost{}}));
  if (isIdle()) return;
  if (auto* route = live()) {
    clearLayoutGeometryPlaceholder("dictation stopped");
    stopTextAnimation();
    route->animator->revealAll();
    bool reachable = isStickyRouteAvailable();
    if (reachable && route->markedLocation >= 0) insertShown(*route, {route->markedLocation, route->markedLength});
    surroundings_.log("🟠 app disconnected: ending live route committedLen=" + std::to_string(shownLength(*route)) +
                      " reachable=" + boolText(reachable));
  } else {
    surroundings_.log("🟠 app disconnected: dropping a route whose text is already in");
  }
  lifecycle_.handle({ime_model::IMERouteEvent::abortCurrentRoute{}});
  endRoute();
  rechoose();
}

void Bridge::retireForShutdown(bool commitShownText) {
  applyWaitActions(routeWait_.handle({ime_model::IMERouteWaitEvent::connectionLost{}}));
  auto name = std::string(routeStateName(state_));
  if (auto* route = live()) {
    clearLayoutGeometryPlaceholder("dictation stopped");
    stopTextAnimation();
    route->animator->revealAll();
    bool reachable = isStickyRouteAvailable();
    std::int64_t committed = 0;
    if (commitShownText) {
      committed = shownLength(*route);
      if (reachable && route->markedLocation >= 0) {
        insertShown(*route, {route->markedLocation, route->markedLength});
      } else if (reachable && route->anchored && committed > 0) {
        insertShown(*route, {NSNotFound, 0});
      }
    }
    surroundings_.log("SHUTDOWN retired live route committedLen=" + std::to_string(committed) +
                      " reachable=" + boolText(reachable));
  }
  clearLayoutGeometryPlaceholder("shutdown");
  if (!isIdle()) lifecycle_.handle({ime_model::IMERouteEvent::abortCurrentRoute{}});
  endRoute();
  surroundings_.log("SHUTDOWN route " + name + " → idle; controllers=" + activeControllerSummary());
}

}  // namespace tamsel::input_method
